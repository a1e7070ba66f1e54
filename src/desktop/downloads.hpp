// Where a download is saved: a safe file name from what the page suggests, and the first free
// name in the folder, "trades.csv", then "trades (1).csv", "trades (2).csv", ... never overwriting.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "shared/expected.hpp"

namespace moonwake::desktop {

// The suggested name's last path segment without control characters; "download" when that
// leaves nothing usable (empty, "." or "..").
std::string safe_file_name(std::string_view suggested);

// `wanted` when it is free, else the first free "stem (n).ext" (the extension being what follows
// the last dot, unless the name starts with it).
std::string next_free_name(const std::string& wanted, const std::function<bool(const std::string&)>& taken);

// Creates an empty file under the first free name in `folder` (creating the folder if needed) and
// answers its path. The creation is exclusive, so two downloads, or another program, can never be
// given the same file.
Expected<std::filesystem::path, std::string> claim_file(const std::filesystem::path& folder, std::string_view suggested);

}  // namespace moonwake::desktop
