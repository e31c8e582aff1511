#include "src/core_director/builtin_catalog.h"

namespace vexa::app::core_director {
namespace {

// One profile; its rules are tried in order, the first option of a rule is its default.
constexpr std::string_view kCatalog = R"json({
  "version": 1,
  "profiles": {
    "blackdesert64": {
      "id": "vexa-recommended",
      "display_name": "VEXA Recommended",
      "rules": [
        {
          "mask_kind": "cpu_set",
          "match": {"manufacturer": "amd", "cores_min": 8, "cores_max": 8, "threads_min": 16, "threads_max": 16},
          "options": [
            {"label": "Default — 6 physical cores", "strategies": [{"hex": "5550"}],
             "description": "Pin the game to one logical processor on six physical cores — the VEXA-recommended auto pick for an 8c/16t AMD desktop CPU."},
            {"label": "Alternate — 6 physical cores", "strategies": [{"hex": "555"}],
             "description": "Shifted footprint using one logical processor on each of six physical cores. Worth testing when the default selection does not provide the best frame-time consistency."},
            {"label": "5 cores · 7 threads", "strategies": [{"hex": "18F8"}],
             "description": "Denser footprint spanning five physical cores and seven logical processors, including two complete SMT pairs and three single logical processors. Worth testing on hosts that benefit from additional SMT capacity."},
            {"label": "7 physical cores · 7 threads", "strategies": [{"hex": "5554"}],
             "description": "Wider footprint using one logical processor on each of seven physical cores. Worth testing on hosts with strong single-thread headroom."}
          ]
        },
        {
          "mask_kind": "cpu_set",
          "match": {"manufacturer": "amd", "cores_min": 6, "threads_min": 12},
          "options": [
            {"label": "Default — 6 physical cores", "strategies": [{"hex": "555"}],
             "description": "Pin the game to one logical processor on each of six physical cores — the VEXA-recommended auto pick for a 6c/12t AMD desktop CPU."},
            {"label": "7 physical cores · 7 threads", "strategies": [{"hex": "5554"}],
             "description": "Wider footprint using one logical processor on each of seven physical cores. Worth testing on hosts with strong single-thread headroom."},
            {"label": "Alternate — 6 physical cores", "strategies": [{"hex": "5550"}],
             "description": "Shifted footprint using one logical processor on each of six physical cores. Worth testing on larger AMD desktops (for example 16c/32t) when the default selection does not provide the best frame-time consistency."}
          ]
        },
        {
          "mask_kind": "cpu_set",
          "match": {"manufacturer": "intel", "cores_min": 8, "threads_min": 16},
          "options": [
            {"label": "Default — 6 physical cores", "strategies": [{"hex": "AAA0"}],
             "description": "Pin the game to one logical processor on six physical cores using the primary Intel selection — the VEXA-recommended auto pick for a compatible Intel desktop CPU."},
            {"label": "Alternate — 6 physical cores", "strategies": [{"hex": "2AA8"}],
             "description": "Shifted footprint using one logical processor on each of six physical cores. Worth testing when the default selection does not provide the best frame-time consistency."}
          ]
        }
      ]
    }
  }
})json";

}  // namespace

std::string_view builtin_recommended_profile_catalog() { return kCatalog; }

}  // namespace vexa::app::core_director
