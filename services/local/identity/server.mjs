// The OpenID Connect provider of the local services: the product's client (authorization code
// with PKCE, its redirect address, refresh tokens), signing keys that rotate, and a sign-in page
// backed by the accounts kept in the host root (create an account, sign in, reset a password).
//
//   node server.mjs --state DIR --cert FILE --key FILE --ready FILE --client-id ID
//                   [--audience URL] [--redirect-uri URI] [--deep-link PROGRAM] [--rotate-days N]
//
// Listens on 127.0.0.1 (a free port) over HTTPS with the given certificate, then writes
// {"base_url", "key_id"} to the ready file. State under DIR: accounts.json (e-mail, name and a
// scrypt hash of the password), identity/keys.json (the signing keys), identity/store.json (the
// provider's grants, sessions and refresh tokens), mail/ (the mails it would send). Stops when
// its standard input closes (the program that started it ended) or on SIGTERM.
//
// The authorization answer to the product's redirect address ("vexa://...") is what a browser
// hands to the program registered for the scheme: with --deep-link the provider starts that
// program with the address as its one argument (as Windows starts VEXA.exe for a vexa:// link)
// and shows a page saying the sign-in went back to VEXA.
import { execFile } from "node:child_process";
import crypto from "node:crypto";
import fs from "node:fs";
import https from "node:https";
import path from "node:path";
import querystring from "node:querystring";

import Provider from "oidc-provider";

function parseArgs(argv) {
  const out = {};
  for (let i = 0; i < argv.length; i += 1) {
    const name = argv[i];
    if (!name.startsWith("--") || i + 1 >= argv.length) throw new Error(`bad argument ${name}`);
    out[name.slice(2)] = argv[(i += 1)];
  }
  for (const required of ["state", "cert", "key", "ready", "client-id"])
    if (!out[required]) throw new Error(`--${required} is required`);
  return out;
}

const args = parseArgs(process.argv.slice(2));
const stateDir = args.state;
const identityDir = path.join(stateDir, "identity");
fs.mkdirSync(identityDir, { recursive: true, mode: 0o700 });
const redirectUri = args["redirect-uri"] ?? "vexa://auth/callback";
const rotateDays = Number(args["rotate-days"] ?? 30);
const DAY_MS = 24 * 3600 * 1000;

function readJson(file, fallback) {
  try {
    return JSON.parse(fs.readFileSync(file, "utf8"));
  } catch (error) {
    if (error.code === "ENOENT") return fallback;
    throw new Error(`${file} does not hold JSON: ${error.message}`);
  }
}

// Whole-file replacement: a crash never leaves half a file.
function writeJson(file, value) {
  const tmp = `${file}.${process.pid}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify(value, null, 1), { mode: 0o600 });
  fs.renameSync(tmp, file);
}

// ---- accounts ----
const accountsFile = path.join(stateDir, "accounts.json");
const accounts = {
  all: () => readJson(accountsFile, { accounts: [] }).accounts,
  byEmail(email) {
    const wanted = String(email).trim().toLowerCase();
    return this.all().find((a) => a.email === wanted);
  },
  bySub(sub) {
    return this.all().find((a) => a.sub === sub);
  },
  create(email, name, password) {
    const list = this.all();
    const normalized = String(email).trim().toLowerCase();
    if (list.some((a) => a.email === normalized)) return null;
    const salt = crypto.randomBytes(16).toString("base64");
    const account = {
      sub: `local|${crypto.randomUUID()}`,
      email: normalized,
      name: String(name).trim() || normalized,
      salt,
      hash: crypto.scryptSync(password, salt, 32).toString("base64"),
      created_at: new Date().toISOString(),
    };
    list.push(account);
    writeJson(accountsFile, { accounts: list });
    return account;
  },
  check(email, password) {
    const account = this.byEmail(email);
    if (!account) return null;
    const got = crypto.scryptSync(String(password), account.salt, 32);
    return crypto.timingSafeEqual(got, Buffer.from(account.hash, "base64")) ? account : null;
  },
};

// ---- signing keys: a new one after rotate-days; the one before stays published ----
function signingKeys() {
  const file = path.join(identityDir, "keys.json");
  let keys = readJson(file, []);
  const newest = keys[0];
  if (!newest || Date.now() - Date.parse(newest.created_at) >= rotateDays * DAY_MS) {
    const { privateKey } = crypto.generateKeyPairSync("rsa", { modulusLength: 2048 });
    const jwk = privateKey.export({ format: "jwk" });
    const created = new Date();
    jwk.kid = `vexa-local-${created.toISOString().replace(/[-:]/g, "").slice(0, 15)}-${crypto.randomBytes(3).toString("hex")}`;
    jwk.alg = "RS256";
    jwk.use = "sig";
    keys = [{ created_at: created.toISOString(), jwk }, ...keys].slice(0, 2);
    writeJson(file, keys);
  }
  return keys.map((k) => k.jwk);
}

function cookieKeys() {
  const file = path.join(identityDir, "cookie-keys.json");
  let keys = readJson(file, null);
  if (!keys) {
    keys = [crypto.randomBytes(32).toString("base64")];
    writeJson(file, keys);
  }
  return keys;
}

// ---- the provider's storage, in one file ----
const storeFile = path.join(identityDir, "store.json");
let store = readJson(storeFile, {});
function saveStore() {
  const now = Date.now() / 1000;
  for (const key of Object.keys(store)) if (store[key].expires_at && store[key].expires_at < now) delete store[key];
  writeJson(storeFile, store);
}
class FileAdapter {
  constructor(model) {
    this.model = model;
  }
  key(id) {
    return `${this.model}:${id}`;
  }
  async upsert(id, payload, expiresIn) {
    store[this.key(id)] = { payload, expires_at: expiresIn ? Date.now() / 1000 + expiresIn : null };
    saveStore();
  }
  async find(id) {
    const entry = store[this.key(id)];
    if (!entry || (entry.expires_at && entry.expires_at < Date.now() / 1000)) return undefined;
    return entry.payload;
  }
  async findByUserCode(userCode) {
    return Object.values(store).find((e) => e.payload.userCode === userCode)?.payload;
  }
  async findByUid(uid) {
    const prefix = `${this.model}:`;
    const hit = Object.entries(store).find(([k, e]) => k.startsWith(prefix) && e.payload.uid === uid);
    return hit?.[1].payload;
  }
  async consume(id) {
    const entry = store[this.key(id)];
    if (entry) {
      entry.payload.consumed = Math.floor(Date.now() / 1000);
      saveStore();
    }
  }
  async destroy(id) {
    delete store[this.key(id)];
    saveStore();
  }
  async revokeByGrantId(grantId) {
    for (const [k, e] of Object.entries(store)) if (e.payload.grantId === grantId) delete store[k];
    saveStore();
  }
}

// ---- pages ----
const escapeHtml = (text) =>
  String(text).replace(/[&<>"']/g, (c) => ({ "&": "&amp;", "<": "&lt;", ">": "&gt;", '"': "&quot;", "'": "&#39;" })[c]);
function page(title, body) {
  return `<!doctype html><html lang="en"><head><meta charset="utf-8"><title>${escapeHtml(title)}</title>
<meta name="viewport" content="width=device-width">
<style>body{font-family:sans-serif;background:#111318;color:#e8e8ee;display:flex;justify-content:center;padding-top:8vh}
main{width:340px}h1{font-size:22px}label{display:block;margin:12px 0 4px}input{width:100%;padding:8px;box-sizing:border-box}
button{margin-top:16px;width:100%;padding:10px;background:#5b5bf0;color:#fff;border:0;border-radius:4px;font-size:15px}
.error{color:#ff7b7b}.note{color:#a0a0b0;font-size:13px}a{color:#9d9dff}</style></head>
<body><main>${body}</main></body></html>`;
}
function loginPage(uid, { error = "", email = "", mode = "login" } = {}) {
  const err = error ? `<p class="error" id="error">${escapeHtml(error)}</p>` : "";
  if (mode === "signup")
    return page(
      "Create your VEXA account",
      `<h1>Create your VEXA account</h1>${err}
<form method="post" action="/interaction/${uid}/signup" autocomplete="off">
<label for="name">Name</label><input id="name" name="name" required>
<label for="email">E-mail</label><input id="email" name="email" type="email" required value="${escapeHtml(email)}">
<label for="password">Password</label><input id="password" name="password" type="password" minlength="8" required>
<button type="submit" id="create">Create account</button></form>
<p class="note">Accounts of the local services live on this machine only.</p>
<p><a href="/interaction/${uid}">I have an account</a></p>`,
    );
  return page(
    "Sign in to VEXA",
    `<h1>Sign in to VEXA</h1>${err}
<form method="post" action="/interaction/${uid}/login" autocomplete="off">
<label for="email">E-mail</label><input id="email" name="email" type="email" required value="${escapeHtml(email)}">
<label for="password">Password</label><input id="password" name="password" type="password" required>
<button type="submit" id="sign-in">Sign in</button></form>
<p><a href="/interaction/${uid}/signup" id="to-signup">Create an account</a></p>`,
  );
}

async function readForm(req) {
  const chunks = [];
  let size = 0;
  for await (const chunk of req) {
    size += chunk.length;
    if (size > 16 * 1024) throw new Error("form too large");
    chunks.push(chunk);
  }
  return querystring.parse(Buffer.concat(chunks).toString("utf8"));
}

// ---- the provider ----
const server = https.createServer({ cert: fs.readFileSync(args.cert), key: fs.readFileSync(args.key) });
await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
const baseUrl = `https://127.0.0.1:${server.address().port}`;
const keys = signingKeys();

const provider = new Provider(`${baseUrl}/`, {
  adapter: FileAdapter,
  clients: [
    {
      client_id: args["client-id"],
      application_type: "native",
      token_endpoint_auth_method: "none",
      grant_types: ["authorization_code", "refresh_token"],
      response_types: ["code"],
      redirect_uris: [redirectUri],
      id_token_signed_response_alg: "RS256",
    },
  ],
  jwks: { keys },
  cookies: { keys: cookieKeys() },
  pkce: { required: () => true },
  scopes: ["openid", "profile", "email", "offline_access"],
  claims: {
    openid: ["sub", "vexa_reset_available"],
    profile: ["name", "picture"],
    email: ["email", "email_verified"],
  },
  conformIdTokenClaims: false,
  extraParams: ["audience"],
  routes: {
    authorization: "/authorize",
    token: "/oauth/token",
    jwks: "/.well-known/jwks.json",
    userinfo: "/userinfo",
    end_session: "/v2/logout",
  },
  ttl: { Interaction: 3600, AccessToken: 3600, IdToken: 3600, RefreshToken: 30 * 24 * 3600, Session: 14 * 24 * 3600, Grant: 30 * 24 * 3600 },
  rotateRefreshToken: true,
  // Refresh tokens as the package issues them: only for a code whose grant holds offline_access,
  // which the provider keeps in a request only with prompt=consent (as OpenID Connect asks).
  features: { devInteractions: { enabled: false }, userinfo: { enabled: true } },
  interactions: { url: (ctx, interaction) => `/interaction/${interaction.uid}` },
  async findAccount(ctx, sub) {
    const account = accounts.bySub(sub);
    if (!account) return undefined;
    return {
      accountId: sub,
      claims: async () => ({
        sub,
        name: account.name,
        email: account.email,
        email_verified: true,
        picture: null,
        vexa_reset_available: true,
      }),
    };
  },
  renderError(ctx, out) {
    ctx.type = "html";
    ctx.body = page("Sign-in error", `<h1>Sign-in error</h1><p class="error">${escapeHtml(out.error)}: ${escapeHtml(out.error_description ?? "")}</p>`);
  },
});
provider.proxy = false;

// The product posts its token requests as JSON (its provider accepts both); the provider reads
// form bodies, so a JSON body is turned into the same fields as a form.
provider.use(async (ctx, next) => {
  if (ctx.method === "POST" && ctx.path === "/oauth/token" && ctx.is("application/json")) {
    const chunks = [];
    for await (const chunk of ctx.req) chunks.push(chunk);
    let fields;
    try {
      fields = JSON.parse(Buffer.concat(chunks).toString("utf8"));
    } catch {
      ctx.status = 400;
      ctx.body = { error: "invalid_request", error_description: "the body is not JSON" };
      return;
    }
    if (typeof fields !== "object" || fields === null || Array.isArray(fields)) {
      ctx.status = 400;
      ctx.body = { error: "invalid_request", error_description: "the body is not a JSON object" };
      return;
    }
    const form = {};
    for (const [k, v] of Object.entries(fields)) if (typeof v === "string") form[k] = v;
    ctx.req.body = querystring.stringify(form);
    ctx.request.headers["content-type"] = "application/x-www-form-urlencoded";
    ctx.request.headers["content-length"] = String(Buffer.byteLength(ctx.req.body));
  }
  await next();
  // The authorization answer to the product's own scheme: hand it to the program, as a browser does.
  const location = ctx.response.get("Location");
  if (location && location.startsWith(redirectUri.split("//")[0] + "//") && args["deep-link"]) {
    execFile(args["deep-link"], [location], { timeout: 30000 }, () => {});
    ctx.status = 200;
    ctx.remove("Location");
    ctx.type = "html";
    ctx.body = page("Signed in", `<h1 id="done">You are signed in</h1><p>VEXA has your sign-in; you can close this window.</p>`);
  }
});

// The password-reset mail (the product's "Forgot password"): written to mail/ for this machine.
async function changePassword(req, res) {
  const chunks = [];
  for await (const chunk of req) chunks.push(chunk);
  let body = {};
  try {
    body = JSON.parse(Buffer.concat(chunks).toString("utf8") || "{}");
  } catch {
    res.writeHead(400, { "Content-Type": "application/json" }).end('{"error":"the body is not JSON"}');
    return;
  }
  const account = typeof body.email === "string" ? accounts.byEmail(body.email) : undefined;
  if (account) {
    const mailDir = path.join(stateDir, "mail");
    fs.mkdirSync(mailDir, { recursive: true });
    fs.writeFileSync(
      path.join(mailDir, `${Date.now()}-password-reset.txt`),
      `To: ${account.email}\nSubject: Reset your VEXA password\n\nA password reset was asked for this account.\n`,
    );
  }
  // The same answer whether or not the address has an account: nothing tells which addresses do.
  res.writeHead(200, { "Content-Type": "application/json" }).end(JSON.stringify("We've just sent you an email to reset your password."));
}

async function interaction(req, res, url) {
  const [, , uid, action] = url.pathname.split("/");
  let details;
  try {
    details = await provider.interactionDetails(req, res);
  } catch {
    res.writeHead(400, { "Content-Type": "text/html" }).end(page("Sign-in expired", "<h1>This sign-in has expired</h1><p>Start it again from VEXA.</p>"));
    return;
  }
  if (details.uid !== uid) {
    res.writeHead(400, { "Content-Type": "text/html" }).end(page("Sign-in expired", "<h1>This sign-in has expired</h1>"));
    return;
  }
  const html = (status, text) => res.writeHead(status, { "Content-Type": "text/html; charset=utf-8" }).end(text);
  if (req.method === "GET") return html(200, loginPage(uid, { mode: action === "signup" ? "signup" : "login" }));
  if (req.method !== "POST") return html(405, page("Not allowed", "<h1>Not allowed</h1>"));
  let form;
  try {
    form = await readForm(req);
  } catch {
    return html(413, page("Too large", "<h1>The form is too large</h1>"));
  }
  let account;
  if (action === "signup") {
    const email = String(form.email ?? "");
    const password = String(form.password ?? "");
    if (!/^[^\s@]+@[^\s@]+$/.test(email)) return html(400, loginPage(uid, { mode: "signup", error: "Enter a valid e-mail address.", email }));
    if (password.length < 8) return html(400, loginPage(uid, { mode: "signup", error: "The password needs at least 8 characters.", email }));
    account = accounts.create(email, String(form.name ?? ""), password);
    if (!account) return html(409, loginPage(uid, { mode: "signup", error: "An account with this e-mail exists already: sign in.", email }));
  } else if (action === "login") {
    account = accounts.check(String(form.email ?? ""), String(form.password ?? ""));
    if (!account) return html(401, loginPage(uid, { error: "Wrong e-mail or password.", email: String(form.email ?? "") }));
  } else {
    return html(404, page("Not found", "<h1>Not found</h1>"));
  }
  // The product is this provider's own first-party client: its scopes are granted with the sign-in.
  const grant = details.grantId ? await provider.Grant.find(details.grantId) : new provider.Grant({ accountId: account.sub, clientId: details.params.client_id });
  grant.addOIDCScope(String(details.params.scope ?? "openid"));
  const grantId = await grant.save();
  await provider.interactionFinished(req, res, { login: { accountId: account.sub }, consent: { grantId } }, { mergeWithLastSubmission: false });
}

const callback = provider.callback();
server.on("request", (req, res) => {
  const url = new URL(req.url, baseUrl);
  if (url.pathname.startsWith("/interaction/")) {
    interaction(req, res, url).catch((error) => {
      if (!res.headersSent) res.writeHead(500, { "Content-Type": "text/plain" });
      res.end(`sign-in failed: ${error.message}`);
    });
    return;
  }
  if (req.method === "POST" && url.pathname === "/dbconnections/change_password") {
    changePassword(req, res).catch(() => res.writeHead(500).end());
    return;
  }
  callback(req, res);
});

{
  const tmp = `${args.ready}.tmp`;
  fs.writeFileSync(tmp, JSON.stringify({ base_url: baseUrl, key_id: keys[0].kid }));
  fs.renameSync(tmp, args.ready);
}
const stop = () => server.close(() => process.exit(0)) && setTimeout(() => process.exit(0), 2000).unref();
process.on("SIGTERM", stop);
process.on("SIGINT", stop);
process.stdin.on("end", stop);
process.stdin.on("error", stop);
process.stdin.resume();
