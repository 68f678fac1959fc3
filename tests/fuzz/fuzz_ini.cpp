// The INI reader over arbitrary bytes: lookups of several names with several cuts, and a
// write applied to the same text, which must read back the value written and keep the rest.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "platform/Profile.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using platform::Profile;
    using platform::SectionNames;
    const std::string_view text(reinterpret_cast<const char*>(data), size);

    for (const char* section : {"Tembrix", "S", "Software\\Microsoft\\"}) {
        for (const char* key : {"LogLevel", "a", "", "@"}) {
            for (std::size_t cut : {std::size_t{0}, std::size_t{3}, std::size_t{255}}) {
                for (SectionNames names : {SectionNames::Plain, SectionNames::KeyPaths}) {
                    const platform::ProfileLookup found = Profile::Lookup(text, section, key, cut, names);
                    if (found.value && (found.value->size() > cut || !found.sectionFound)) std::abort();
                }
            }
        }
    }

    const auto written = Profile::Apply(text, "Tembrix", "LogLevel", "42");
    if (!written) std::abort();
    const platform::ProfileLookup back = Profile::Lookup(*written, "Tembrix", "loglevel", 255);
    if (back.value != "42") std::abort();
    // Writing the same value again changes nothing: every other byte is kept.
    if (Profile::Apply(*written, "Tembrix", "LogLevel", "42") != written) std::abort();
    return 0;
}
