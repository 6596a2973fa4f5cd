/*
 * Wraps each fontconfig object type in a std::unique_ptr whose deleter calls that type's own
 * destroy function, so every return path frees it. text_of only reinterprets a char pointer as the
 * FcChar8 pointer fontconfig takes, copying nothing.
 */
#pragma once

#include <memory>

#include <fontconfig/fontconfig.h>

// Owners of the fontconfig objects that a lookup creates, each freed by its own function.
namespace lumetra::shell::fontconfig {

struct ConfigRelease {
    // FcConfigDestroy drops one reference, so a Config made from FcConfigReference gives back only
    // the reference it took.
    void operator()(FcConfig* config) const { FcConfigDestroy(config); }
};
struct PatternRelease {
    void operator()(FcPattern* pattern) const { FcPatternDestroy(pattern); }
};
struct ObjectSetRelease {
    void operator()(FcObjectSet* set) const { FcObjectSetDestroy(set); }
};
struct FontSetRelease {
    void operator()(FcFontSet* set) const { FcFontSetDestroy(set); }
};
struct TextRelease {
    void operator()(FcChar8* text) const { FcStrFree(text); }
};

using Config = std::unique_ptr<FcConfig, ConfigRelease>;
using Pattern = std::unique_ptr<FcPattern, PatternRelease>;
using ObjectSet = std::unique_ptr<FcObjectSet, ObjectSetRelease>;
using FontSet = std::unique_ptr<FcFontSet, FontSetRelease>;
using Text = std::unique_ptr<FcChar8, TextRelease>;

inline FcChar8 const* text_of(char const* text)
{
    return reinterpret_cast<FcChar8 const*>(text);
}

} // namespace lumetra::shell::fontconfig
