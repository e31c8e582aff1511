/*
 * Encrypts and decrypts byte strings with AES-256-GCM under a key file that belongs to the account
 * the calling thread acts as. The account is looked up on each call and no key is cached, so a
 * thread that changes identity works with the other account's key from then on. protect creates a
 * missing key folder and key, while unprotect just reads what is there. The owner and mode of
 * folder and file are checked before a key is used. HostCom, at the end, shares nothing with this
 * but the fault table type.
 */
#include "libs/platform/host/host_data_protection.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <optional>

#include <openssl/evp.h>
#include <openssl/rand.h>

#include "libs/platform/host/accounts.h"
#include "libs/platform/host/host_impersonation.h"
#include "libs/platform/host/unique_fd.h"

namespace vexa::platform::host {
namespace {

constexpr std::size_t kKeySize = 32;
// Twelve bytes is the default GCM nonce length in OpenSSL, which is why no call below sets it.
// Another size would need one, and would change the blob layout.
constexpr std::size_t kNonceSize = 12;
constexpr std::size_t kTagSize = 16;
using Key = std::array<std::uint8_t, kKeySize>;

std::unexpected<WinError> fail(std::uint32_t code) { return std::unexpected(WinError{code}); }

// Frees the context on every return from protect and unprotect, the failing ones included.
struct CipherContext {
  EVP_CIPHER_CTX* ctx = EVP_CIPHER_CTX_new();
  ~CipherContext() { EVP_CIPHER_CTX_free(ctx); }
};

// Missing means that the name does not exist, which lets the caller go on to create a key. Every
// other failure is Untrusted and must not lead there.
enum class KeyRead { Read, Missing, Untrusted };

// Only a key owned by the account and closed to everyone else is used.
KeyRead read_key(const std::filesystem::path& file, std::uint32_t uid, Key& key) {
  // With O_NOFOLLOW a symbolic link in the file's place fails with ELOOP, so it comes out as
  // Untrusted rather than Missing.
  UniqueFd fd(::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
  if (!fd.valid()) return errno == ENOENT ? KeyRead::Missing : KeyRead::Untrusted;
  struct stat st {};
  // Examines the open descriptor, so the file checked is the file read. Mode 0600 passes; 0640
  // leaves 040 under the mask and is refused.
  if (::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0)
    return KeyRead::Untrusted;
  // A file shorter than 32 bytes is refused, never padded.
  return ::read(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) ? KeyRead::Read
                                                                                      : KeyRead::Untrusted;
}

enum class FolderState { Ready, Missing, Untrusted };

// The account's key folder must be its own and closed to everyone else: whoever can create files
// in it could take the key's name first and deny the account its key.
FolderState folder_state(const std::filesystem::path& folder, std::uint32_t uid) {
  // lstat judges a symbolic link as itself, so a link to a proper folder is refused too.
  struct stat st {};
  if (::lstat(folder.c_str(), &st) != 0) return errno == ENOENT ? FolderState::Missing : FolderState::Untrusted;
  if (!S_ISDIR(st.st_mode) || st.st_uid != uid || (st.st_mode & 077) != 0) return FolderState::Untrusted;
  return FolderState::Ready;
}

}  // namespace

// The outcome is judged by the folder's final state, not by the single calls, so repeating this
// for an account that already has its folder succeeds.
WinResult<void> make_key_folder(const std::filesystem::path& root, std::uint32_t uid) {
  const auto protect = root / "security" / "protect";
  const auto folder = protect / Accounts(root).sid_for_uid(uid);
  // mkdir's mode is cut by the umask: under 077 the folder would come out 0700 and other accounts
  // could not reach theirs inside it. A folder that already exists keeps its mode.
  if (::mkdir(protect.c_str(), 0755) == 0) ::chmod(protect.c_str(), 0755);
  const bool created = ::mkdir(folder.c_str(), 0700) == 0;
  // Saved at once, because the calls in the conditions below may overwrite errno.
  const int error = errno;
  if (created && current_fs_uid() != uid) {
    // Made by the installer for another account: it becomes that account's, or goes again.
    if (::chown(folder.c_str(), uid, static_cast<gid_t>(-1)) != 0) ::rmdir(folder.c_str());
  } else if (!created && (error == EACCES || error == EPERM) && ::geteuid() == 0) {
    // The shared folder admits only its owner. A process with the system's rights acting for an
    // account (its file-system identity) creates the account's folder, as the system's own
    // data-protection service does on Windows.
    const auto acting = ::syscall(SYS_setfsuid, 0);
    // The raw system call switches this thread alone and returns the earlier identity, which is
    // put back below on both outcomes. A folder made under identity 0 belongs to 0, hence the
    // chown.
    if (::mkdir(folder.c_str(), 0700) == 0 && ::chown(folder.c_str(), uid, static_cast<gid_t>(-1)) != 0)
      ::rmdir(folder.c_str());
    ::syscall(SYS_setfsuid, acting);
  }
  return folder_state(folder, uid) == FolderState::Ready ? WinResult<void>{} : fail(win::kAccessDenied);
}

namespace {

// The account's key, created (readable by its owner only) when it has none yet.
WinResult<Key> load_or_create_key(const std::filesystem::path& root, const std::string& sid, std::uint32_t uid) {
  const auto protect = root / "security" / "protect";
  const auto folder = protect / sid;
  switch (folder_state(folder, uid)) {
    case FolderState::Ready: break;
    case FolderState::Untrusted: return fail(win::kAccessDenied);
    case FolderState::Missing:
      if (auto made = make_key_folder(root, uid); !made) return std::unexpected(made.error());
      break;
  }
  Key key{};
  const auto file = folder / "key";
  // An unusable key file ends the call instead of being replaced, since a new key could not open
  // the blobs made with the old one.
  switch (read_key(file, uid, key)) {
    case KeyRead::Read: return key;
    case KeyRead::Untrusted: return fail(win::kAccessDenied);
    case KeyRead::Missing: break;
  }
  // A key kept straight in the shared folder (as roots made before the per-account folders did)
  // moves into the account's own folder, so that what it protected stays readable.
  if (const auto earlier = protect / (sid + ".key"); read_key(earlier, uid, key) == KeyRead::Read) {
    // Linking before unlinking keeps the key under at least one name throughout. EEXIST means that
    // the account's folder already has a key; the read below decides whether it is usable.
    if (::link(earlier.c_str(), file.c_str()) == 0 || errno == EEXIST) ::unlink(earlier.c_str());
    if (read_key(file, uid, key) == KeyRead::Read) return key;
    return fail(win::kAccessDenied);
  }
  if (RAND_bytes(key.data(), static_cast<int>(key.size())) != 1) return fail(win::kGenFailure);
  // Written and synced under a temporary name, so that "key" never names a half-written file.
  // Process 4321 uses "key.new4321".
  const auto temp = folder / ("key.new" + std::to_string(::getpid()));
  UniqueFd fd(::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
  if (!fd.valid()) return fail(win::kAccessDenied);
  const bool written =
      ::write(fd.get(), key.data(), key.size()) == static_cast<ssize_t>(key.size()) && ::fsync(fd.get()) == 0;
  fd = UniqueFd();
  // link() never replaces: when another process created the key first, its key wins.
  if (!written || (::link(temp.c_str(), file.c_str()) != 0 && errno != EEXIST)) {
    ::unlink(temp.c_str());
    return fail(win::kAccessDenied);
  }
  ::unlink(temp.c_str());
  // Read back rather than returning the bytes generated above: if another process linked its key
  // first, data encrypted with ours could never be decrypted.
  if (read_key(file, uid, key) != KeyRead::Read) return fail(win::kAccessDenied);
  return key;
}

// unprotect parses this same layout. For the SID "S-1-5-18" the length bytes are 08 00, and the
// header is 6 + 2 + 8 = 16 bytes.
std::vector<std::uint8_t> header_for(const std::string& sid) {
  std::vector<std::uint8_t> header(std::begin(kProtectedBlobMagic), std::end(kProtectedBlobMagic));
  header.push_back(static_cast<std::uint8_t>(sid.size() & 0xFF));
  header.push_back(static_cast<std::uint8_t>(sid.size() >> 8));
  header.insert(header.end(), sid.begin(), sid.end());
  return header;
}

}  // namespace

HostDataProtection::HostDataProtection(std::filesystem::path root) : root_(std::move(root)), faults_(root_) {}

WinResult<std::vector<std::uint8_t>> HostDataProtection::protect(std::span<const std::uint8_t> plain) {
  if (auto fault = faults_.take("protect", "protect")) return std::unexpected(*fault);
  const std::uint32_t uid = current_fs_uid();
  const std::string sid = Accounts(root_).sid_for_uid(uid);
  auto key = load_or_create_key(root_, sid, uid);
  if (!key) return std::unexpected(key.error());
  std::vector<std::uint8_t> blob = header_for(sid);
  // Taken before the nonce is appended: it marks the end of the associated data.
  const std::size_t aad_size = blob.size();
  std::uint8_t nonce[kNonceSize];
  // Fresh for each blob, because GCM loses its protection when a nonce repeats under one key.
  if (RAND_bytes(nonce, sizeof nonce) != 1) return fail(win::kGenFailure);
  blob.insert(blob.end(), nonce, nonce + kNonceSize);
  const std::size_t body = blob.size();
  // Grown to full size before encryption, so the pointers below stay valid. GCM adds no padding:
  // 100 plain bytes after a 16-byte header give 16 + 12 + 100 + 16 = 144.
  blob.resize(body + plain.size() + kTagSize);
  CipherContext c;
  int n = 0;
  int final_n = 0;
  // The order is fixed: key and nonce, associated data (null output), plaintext, final, and then
  // the tag, which exists only after the final step.
  if (EVP_EncryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key->data(), nonce) != 1 ||
      EVP_EncryptUpdate(c.ctx, nullptr, &n, blob.data(), static_cast<int>(aad_size)) != 1 ||
      EVP_EncryptUpdate(c.ctx, blob.data() + body, &n, plain.data(), static_cast<int>(plain.size())) != 1 ||
      EVP_EncryptFinal_ex(c.ctx, blob.data() + body + n, &final_n) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_GET_TAG, kTagSize, blob.data() + body + plain.size()) != 1)
    return fail(win::kGenFailure);
  return blob;
}

WinResult<std::vector<std::uint8_t>> HostDataProtection::unprotect(std::span<const std::uint8_t> blob) {
  if (auto fault = faults_.take("protect", "unprotect")) return std::unexpected(*fault);
  constexpr std::size_t kMagic = sizeof kProtectedBlobMagic;
  if (!is_protected_blob(blob) || blob.size() < kMagic + 2) return fail(win::kInvalidData);
  const std::size_t sid_size = blob[kMagic] | (static_cast<std::size_t>(blob[kMagic + 1]) << 8);
  const std::size_t aad_size = kMagic + 2 + sid_size;
  // Checks the length the blob claims before the SID is read. With an 8-character SID the least is
  // 16 + 12 + 16 = 44 bytes, which is an empty plaintext.
  if (blob.size() < aad_size + kNonceSize + kTagSize) return fail(win::kInvalidData);
  const std::string blob_sid(reinterpret_cast<const char*>(blob.data() + kMagic + 2), sid_size);
  const std::uint32_t uid = current_fs_uid();
  const std::string sid = Accounts(root_).sid_for_uid(uid);
  // Gives a foreign blob its own error before any key file is opened.
  if (blob_sid != sid) return fail(win::kNteBadKeyState);
  Key key{};
  const auto protect = root_ / "security" / "protect";
  // Nothing is created here, as a new key could not open an existing blob.
  const bool own_key = folder_state(protect / sid, uid) == FolderState::Ready &&
                       read_key(protect / sid / "key", uid, key) == KeyRead::Read;
  // A key of the earlier layout is read where it is; the account's next protect moves it.
  if (!own_key && read_key(protect / (sid + ".key"), uid, key) != KeyRead::Read) return fail(win::kNteBadKeyState);
  const std::uint8_t* nonce = blob.data() + aad_size;
  const std::uint8_t* cipher = nonce + kNonceSize;
  // Cannot wrap below zero, thanks to the size check above.
  const std::size_t cipher_size = blob.size() - aad_size - kNonceSize - kTagSize;
  std::vector<std::uint8_t> tag(blob.end() - kTagSize, blob.end());
  std::vector<std::uint8_t> plain(cipher_size);
  CipherContext c;
  int n = 0;
  int final_n = 0;
  // The tag has to be set before the final step, which compares it. Until that succeeds the
  // decrypted bytes are unverified, so plain is returned only afterwards.
  if (EVP_DecryptInit_ex(c.ctx, EVP_aes_256_gcm(), nullptr, key.data(), nonce) != 1 ||
      EVP_DecryptUpdate(c.ctx, nullptr, &n, blob.data(), static_cast<int>(aad_size)) != 1 ||
      EVP_DecryptUpdate(c.ctx, plain.data(), &n, cipher, static_cast<int>(cipher_size)) != 1 ||
      EVP_CIPHER_CTX_ctrl(c.ctx, EVP_CTRL_GCM_SET_TAG, kTagSize, tag.data()) != 1 ||
      EVP_DecryptFinal_ex(c.ctx, plain.data() + n, &final_n) != 1)
    return fail(win::kInvalidData);
  return plain;
}

HostCom::HostCom(std::filesystem::path root) : faults_(std::move(root)) {}

// The apartment is ignored, and repeated calls succeed unless a fault is set.
WinResult<void> HostCom::initialize(ComApartment) {
  if (auto fault = faults_.take("com", "initialize")) return std::unexpected(*fault);
  return {};
}

std::unique_ptr<DataProtection> make_data_protection(const std::filesystem::path& root) {
  return std::make_unique<HostDataProtection>(root);
}

std::unique_ptr<Com> make_com(const std::filesystem::path& root) { return std::make_unique<HostCom>(root); }

}  // namespace vexa::platform::host
