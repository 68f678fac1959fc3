// The report server's reading of a browser's request: the head, its headers and cookies, and a
// run's query or form body. Whatever the bytes, a run the module would let change something
// (tell the broker, take proxy credentials, upload a file) is one the server sees as such, and
// taking the form's token out neither adds nor hides such a field.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "framework/VqPeerModule.h"
#include "host/corvane/ReportForm.h"
#include "host/corvane/ReportRequest.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

constexpr std::size_t kMaxInput = 16 * 1024;   // twice the server's longest head
constexpr std::size_t kOperationText = 127;    // what the module reads of its operation list
constexpr char kUpload[] = "postfile";

void Check(bool ok) {
    if (!ok) std::abort();
}

class ModuleView : public VqPeerModule {
public:
    char* Execute(char*, void*) override { return nullptr; }

    // What the diagnostic module would do with this query that changes something.
    bool WouldChange(const std::string& query) {
        ParseString(query.c_str());
        if (const char* notify = GetCgiValue("notifybroker"); notify && std::atoi(notify) != 0) return true;
        if (const char* creds = GetCgiValue("creds"); creds && *creds) return true;
        const char* operations = GetCgiValue("operation");
        const std::string list = std::string(operations ? operations : "").substr(0, kOperationText);
        for (std::size_t start = 0; start <= list.size();) {
            const std::size_t comma = std::min(list.find(',', start), list.size());
            if (list.compare(start, comma - start, kUpload) == 0 && comma - start == std::strlen(kUpload)) return true;
            start = comma + 1;
        }
        return false;
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    if (size > kMaxInput) return 0;
    const std::string_view input(reinterpret_cast<const char*>(data), size);

    if (const auto request = ParseReportRequest(input)) {
        Check(!request->method.empty() && request->method.find(' ') == std::string::npos);
        Check(request->path.starts_with('/') && request->path.find('?') == std::string::npos);
        for (const auto& [name, value] : request->headers) Check(request->Header(name).has_value());
        request->Cookie("vqreport");
    }

    // The same bytes as a run's query (a GET) and as a form body (a POST).
    const std::string query(input.substr(0, input.find('\0')));
    ModuleView module;
    if (module.WouldChange(query)) Check(reportform::ChangesThings(query));
    const reportform::Split split = reportform::TakeCsrf(query);
    Check(split.query.size() <= query.size());
    Check(reportform::ChangesThings(split.query) == reportform::ChangesThings(query));
    Check(reportform::TakeCsrf(split.query).csrf.empty());
    if (module.WouldChange(split.query)) Check(reportform::ChangesThings(split.query));
    return 0;
}
