"use client";
// The e-mail verification marks of the account control: whether the account needs attention,
// whether verification is needed, and how the verification dialog opens. The verification
// provider supplies them; without one both marks stay false.
import { createContext, useContext } from "react";

export interface VerificationMarks {
  needsAttention: boolean;
  verificationNeeded: boolean;
  openVerification(): void;
}

const neutral: VerificationMarks = { needsAttention: false, verificationNeeded: false, openVerification: () => {} };

export const VerificationMarksContext = createContext<VerificationMarks>(neutral);

export const useVerificationMarks = (): VerificationMarks => useContext(VerificationMarksContext);
