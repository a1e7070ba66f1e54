// Account routes: register, login and refresh turn credentials into bearer tokens.
#pragma once

#include "api/router.hpp"
#include "shared/api.hpp"

namespace moonwake::api::auth {

ApiResponse<AuthResponse> register_user(const ApiState& state, const RegisterRequest& request);
ApiResponse<AuthResponse> login(const ApiState& state, const LoginRequest& request);
ApiResponse<AuthResponse> refresh(const ApiState& state, const RefreshTokenRequest& request);

Router router();

}  // namespace moonwake::api::auth
