// crash_report_child HOW: installs the crash report with its standard error joined to its
// standard output (which the test reads), then crashes as HOW says: "write" (through a null
// pointer), "divide" (an integer division by zero) or "trap" (an illegal instruction).
#include <unistd.h>

#include <string_view>

#include "platform/CrashReport.h"
#include "runtime/Flavor.h"

VQ_DEFINE_FLAVOR(Flavor::Diagnostic);

namespace {

// Volatile, so that the compiler can neither see the crash coming nor fold it away.
int* volatile g_nowhere = nullptr;
volatile int g_ten = 10;
volatile int g_zero = 0;

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2 || ::dup2(STDOUT_FILENO, STDERR_FILENO) < 0) return 2;
    platform::InstallCrashReport("crashchild");
    const std::string_view how = argv[1];
    if (how == "write") *g_nowhere = 1;
    if (how == "divide") return g_ten / g_zero;
    if (how == "trap") __builtin_trap();
    return 2;
}
