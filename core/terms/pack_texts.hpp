#pragma once
// The pack files, embedded at build time (see embed_packs.cmake).
#include <string_view>

namespace velmora::terms::pack_texts {

extern const std::string_view tech;
extern const std::string_view marketing;
extern const std::string_view products;
extern const std::string_view nl;
extern const std::string_view en;
extern const std::string_view de;
extern const std::string_view fr;
extern const std::string_view es;

}  // namespace velmora::terms::pack_texts
