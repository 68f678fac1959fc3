// The report renderer fed hostile templates and hostile values: whatever a template holds and
// whatever a peer sent, a value never adds markup, quotes or control characters to the page.
// Input: a count byte, that many values ended by NUL, then the template; every tag the
// template names gets the next value.
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "diagnostic/OutputGenerator.h"
#include "framework/VqLookupTable.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr std::size_t kMaxInput = 64 * 1024;
constexpr std::string_view kActive = "<>\"'\n\r\x1b";  // what only the template may put in the page

void Check(bool ok) {
    if (!ok) std::abort();
}

class CapturingGenerator : public OutputGenerator {
public:
    std::string page;

protected:
    void WriteOutput(const char* text, int length) override { page.append(text, static_cast<std::size_t>(length)); }
};

std::size_t CountActive(std::string_view text) {
    return static_cast<std::size_t>(std::count_if(text.begin(), text.end(), [](char c) {
        return kActive.find(c) != std::string_view::npos;
    }));
}

// The template file of this run, in the working folder, gone when the run ends.
struct TemplateFile {
    std::string path = "fuzz_report_template." + std::to_string(::getpid()) + ".htx";
    ~TemplateFile() { ::unlink(path.c_str()); }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size == 0 || size > kMaxInput) return 0;
    std::string_view input(reinterpret_cast<const char*>(data) + 1, size - 1);
    std::vector<std::string> values;
    for (int i = 0; i < (data[0] & 0x0F) && !input.empty(); ++i) {
        const std::size_t end = input.find('\0');
        values.emplace_back(input.substr(0, end));
        input.remove_prefix(end == std::string_view::npos ? input.size() : end + 1);
    }
    const std::string_view text = input;

    // Every tag name the template holds, in the renderer's terms, gets a value; the module's
    // own markup tag gets none, as no peer's value ever goes there.
    VqLookupTable table;
    std::size_t next = 0;
    for (std::size_t open = text.find("[%"); open != std::string_view::npos && !values.empty();
         open = text.find("[%", open + 2)) {
        const std::size_t close = text.find("%]", open + 2);
        if (close == std::string_view::npos) break;
        // Looked up as C strings, as the renderer does: a name ends at its first NUL.
        const std::string name =
            std::string(text.substr(open + 2, std::min(close - open - 2, OutputGenerator::kTagNameLimit))).c_str();
        if (name.empty() || name == OutputGenerator::kOwnMarkupTag || name.find('\n') != std::string::npos) continue;
        table.Insert(name.c_str(), values[next++ % values.size()].c_str());
    }

    static const TemplateFile file;
    const std::string& path = file.path;
    std::ofstream(path, std::ios::binary | std::ios::trunc).write(text.data(), static_cast<std::streamsize>(text.size()));
    CapturingGenerator generator;
    generator.setTable(&table);
    generator.setTemplate(path.c_str());
    Check(generator.ConstructOutputFromTemplate());
    // Tags only take text away; values add nothing that is active in a page or a terminal.
    Check(CountActive(generator.page) <= CountActive(text));
    return 0;
}
