// Writes debug-log lines through VqLog from a separate process, built as the shared-desktop
// plug-in's runtime.
//   vqlog_writer lines <id> <count> <padding>   "writer <id> line <i> <padding x>" at level 1
//   vqlog_writer once <text>                    one line at level 1
// Exits 0 when every Log call returned true.
#include <cstdlib>
#include <string>

#include "runtime/Flavor.h"
#include "runtime/VqLog.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

int main(int argc, char** argv) {
    VqLog* log = VqLog::GetInstance();
    if (!log) return 3;
    const std::string mode = argc > 1 ? argv[1] : "";
    bool ok = true;
    if (mode == "lines" && argc == 5) {
        const int count = std::atoi(argv[3]);
        const std::string padding(static_cast<std::size_t>(std::atoi(argv[4])), 'x');
        for (int i = 0; i < count; ++i) {
            std::string text = std::string("writer ") + argv[2] + " line " + std::to_string(i) + " " + padding;
            ok = log->Log(text.c_str(), 1) && ok;
        }
    } else if (mode == "once" && argc == 3) {
        ok = log->Log(argv[2], 1);
    } else {
        return 2;
    }
    return ok ? 0 : 1;
}
