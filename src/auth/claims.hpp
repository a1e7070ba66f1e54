// The payload of a bearer token.
#pragma once

#include <cstdint>
#include <string>

namespace moonwake::auth {

struct Claims {
  std::string sub;
  std::string email;
  std::int64_t iat = 0;
  std::int64_t exp = 0;
};

}  // namespace moonwake::auth
