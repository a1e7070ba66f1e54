/*
 * Picks the name a download is saved under and reserves it on disk. claim_file cleans the
 * suggested name, then lets next_free_name try candidates, where testing a name is also what
 * creates the file.
 */
#include "desktop/downloads.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace moonwake::desktop {

std::string safe_file_name(std::string_view suggested) {
  if (auto slash = suggested.find_last_of("/\\"); slash != std::string_view::npos) suggested.remove_prefix(slash + 1);
  std::string name;
  for (char c : suggested) {
    // The cast keeps bytes from 0x80 up, which may be negative as char, so UTF-8 names survive.
    if (static_cast<unsigned char>(c) >= 0x20 && c != 0x7f) name += c;
  }
  if (name.empty() || name == "." || name == "..") return "download";
  return name;
}

std::string next_free_name(const std::string& wanted, const std::function<bool(const std::string&)>& taken) {
  if (!taken(wanted)) return wanted;
  auto dot = wanted.rfind('.');
  // "a.tar.gz" becomes "a.tar (1).gz". A name whose only dot comes first, such as ".env", has no
  // extension and becomes ".env (1)".
  if (dot == 0 || dot == std::string::npos) dot = wanted.size();
  const std::string stem = wanted.substr(0, dot);
  const std::string extension = wanted.substr(dot);
  for (unsigned n = 1;; ++n) {
    std::string candidate = stem + " (" + std::to_string(n) + ")" + extension;
    if (!taken(candidate)) return candidate;
  }
}

Expected<std::filesystem::path, std::string> claim_file(const std::filesystem::path& folder, std::string_view suggested) {
  std::error_code ec;
  std::filesystem::create_directories(folder, ec);
  if (ec) return unexpected("cannot create " + folder.string() + ": " + ec.message());
  std::string error;
  // A name is taken when it exists, or when creating it fails for any reason (which ends the search).
  auto taken = [&](const std::string& name) {
    if (!error.empty()) return false;
    // O_EXCL tests and creates in one step, leaving no gap for another program to take the name.
    int fd = ::open((folder / name).c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd >= 0) {
      ::close(fd);
      return false;
    }
    if (errno == EEXIST) return true;
    error = "cannot create " + (folder / name).string() + ": " + std::strerror(errno);
    return false;
  };
  std::string name = next_free_name(safe_file_name(suggested), taken);
  // After an error the search stopped on a name that was not created, so this must come before
  // name is used.
  if (!error.empty()) return unexpected(std::move(error));
  return folder / name;
}

}  // namespace moonwake::desktop
