#pragma once
// The program's built-in recommended-profile catalogue, as the JSON text every reader takes (the
// recommended-profile store at start, the optimizer's launcher-script builder). Version 1.

#include <string_view>

namespace vexa::app::core_director {

[[nodiscard]] std::string_view builtin_recommended_profile_catalog();

}  // namespace vexa::app::core_director
