// A companion module for the shared-desktop tests, driven by files in the current directory:
// each request text is appended to "companion-requests.log" (one line per request, its line
// feeds written as "\n"), the answer is the text of "companion-answer.txt" (a null answer when
// the file is missing), and GetUserObject hands out a user whose identifiers are the two lines
// of "companion-user.txt" (null when that file is missing). Each call also notes in
// "companion-calls.log" what the request record carried: whether only its device field is set,
// and the use counts of the device's module list during the call.
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>

#include "companions/common/LiveModules.h"
#include "framework/ModuleExports.h"
#include "runtime/tagREQUEST.h"
#include "runtime/Flavor.h"
#include "runtime/VqDevice.h"
#include "runtime/VqModuleEntry.h"
#include "runtime/VqUser.h"

VQ_DEFINE_FLAVOR(Flavor::SharedDesktop);

namespace {

constexpr char kRequestLog[] = "companion-requests.log";
constexpr char kCallLog[] = "companion-calls.log";
constexpr char kAnswerFile[] = "companion-answer.txt";
constexpr char kUserFile[] = "companion-user.txt";
constexpr char kListText[] = "scripted";

std::string Escaped(const char* text) {
    std::string out;
    for (const char* p = text; *p; ++p) {
        if (*p == '\n') out += "\\n";
        else out += *p;
    }
    return out;
}

class ScriptedCompanion;
LiveModules<ScriptedCompanion>& Live() {
    static LiveModules<ScriptedCompanion> live;
    return live;
}

class ScriptedCompanion : public VqPeerModule {
public:
    ScriptedCompanion() { Live().Add(this); }
    ~ScriptedCompanion() override { Live().Remove(this); }
    ScriptedCompanion(const ScriptedCompanion&) = delete;
    ScriptedCompanion& operator=(const ScriptedCompanion&) = delete;

    char* Execute(char* requestText, void* request) override {
        std::ofstream(kRequestLog, std::ios::app | std::ios::binary) << Escaped(requestText ? requestText : "") << '\n';
        NoteCall(static_cast<const tagREQUEST*>(request));
        LoadUser();
        std::ifstream in(kAnswerFile, std::ios::binary);
        if (!in) return nullptr;
        const std::string answer{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
        char* out = static_cast<char*>(std::malloc(answer.size() + 1));
        if (out) std::memcpy(out, answer.c_str(), answer.size() + 1);
        return out;
    }

    VqUser* User() const { return m_user.get(); }

private:
    static void NoteCall(const tagREQUEST* request) {
        std::ofstream out(kCallLog, std::ios::app | std::ios::binary);
        if (!request) {
            out << "no record\n";
            return;
        }
        tagREQUEST blank{};
        blank.m_pDevice = request->m_pDevice;
        out << (std::memcmp(&blank, request, sizeof blank) == 0 ? "device only" : "other fields set") << " uses=";
        if (const VqDevice* device = request->m_pDevice) {
            for (int i = 0; i < device->GetModuleCount(); ++i) out << device->GetModule(i)->GetUseCount() << ',';
        }
        out << '\n';
    }

    void LoadUser() {
        std::ifstream in(kUserFile, std::ios::binary);
        std::string uid;
        std::string sid;
        if (!in || !std::getline(in, uid) || !std::getline(in, sid)) return;
        m_user = std::make_unique<VqUser>();
        m_user->SetUID(uid.c_str());
        m_user->SetSID(sid.c_str());
        VqUser::ListAEntry& entry = m_user->ListA().emplace_back();
        std::memset(&entry, 0, sizeof entry);
        std::strncpy(entry.text1, kListText, sizeof entry.text1 - 1);
        entry.values[0] = 7;
    }

    std::unique_ptr<VqUser> m_user;
};

}  // namespace

VQ_DEFINE_MODULE_EXPORTS(ScriptedCompanion);

VQ_MODULE_EXPORT void* GetUserObject(void* module) {
    const ScriptedCompanion* companion = Live().Find(module);
    return companion ? companion->User() : nullptr;
}
