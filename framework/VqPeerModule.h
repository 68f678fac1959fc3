#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "runtime/net/VqNetUtil.h"

class VqDevice;
class VqDomain;
class VqUser;
class VqLookupTable;
class VqJspResponse;
struct tagREQUEST;

// Base class of every module that a host drives through the module exports: the parameters of
// the current request, the text codecs, and the helpers that build and deliver answers.
//
// The order of the three virtual functions is part of the binary interface with hosts: the
// destructor, GetCgiValue(const char*), Execute. Add no virtual function before them.
class VqPeerModule {
public:
    static constexpr int kMaxParams = 100;
    static constexpr std::size_t kRotBufferSize = 128;
    static constexpr std::size_t kTimeTextSize = 32;
    static constexpr std::size_t kErrorTextSize = 4096;
    static constexpr std::size_t kRedirectTextSize = 256;
    static constexpr std::size_t kContentListSize = 256;
    static constexpr std::size_t kHelpAddressSize = 512;

    VqPeerModule();
    virtual ~VqPeerModule();
    // Value of the first parameter whose key matches name without regard to ASCII case, or null.
    // Valid until the next ParseString or the module's destruction.
    virtual const char* GetCgiValue(const char* name);
    // Answers one request: null, or a status text allocated with malloc (freed by DeallocMem).
    virtual char* Execute(char* requestText, void* request) = 0;

    VqPeerModule(const VqPeerModule&) = delete;
    VqPeerModule& operator=(const VqPeerModule&) = delete;

    // --- request parameters ---
    // Replaces the parameters with those of text; a null or empty text keeps the previous ones.
    void ParseString(const char* text);
    const char* GetCgiValue(int index);
    const char* GetCgiKey(int index);
    int GetNumQueryParams();

    // --- text codecs ---
    // Decoded copy allocated with malloc (null for null). With keepSeparators, "%26" and "%3D"
    // (upper-case digits only) stay encoded so that a later split still sees them.
    static char* URLDecode(const char* text, bool keepSeparators);
    static void UnEsc(char* text);
    static char Esc2Char(const char* digits);
    // Every occurrence of find replaced, left to right; an empty find copies source unchanged.
    static std::string Replace(std::string_view source, std::string_view find, std::string_view replacement);
    // The same into destination, which the caller makes large enough.
    static void Replace(const char* source, const char* find, const char* replacement, char* destination);
    // ROT13 into upper case, in a per-thread buffer of kRotBufferSize characters (longer texts
    // are cut).
    static char* RotString(const char* text);
    // "%m.%d.%y" local date, empty for time <= 0; out holds kTimeTextSize characters.
    static void FormatDate(long time, char* out);
    // "%Y-%m-%d %H:%M:%S" local time; out holds kTimeTextSize characters.
    static void FormatTime(long time, char* out);

    // --- response helpers ---
    tagREQUEST* GetRequestObj() { return m_pRequest; }
    VqDevice* GetDevice();
    VqDomain* GetDomain();
    VqUser* GetUser();
    // HTML error answer, allocated with malloc.
    char* GetCgiErrorReturn(const char* message, int status);
    // "HTTP/1.0 302 Found\nLocation: <target or location>?", or "" when there is neither;
    // allocated with malloc.
    char* GetRedirectURL(const char* location);
    // Records a content version: the name joins the "ContentVersions" list, the value is
    // stored under the name.
    void MakeContentEntry(const char* name, const char* value);
    // Fills table with the pairs of a module answer (split at "&" and line feeds; a last pair
    // without a separator after it is not stored).
    static void ParseResponse(const char* text, VqLookupTable* table);
    // 1 when all bytes went out on the request's socket, 0 on a socket error.
    int SendBuffer(const char* data, unsigned long length);
    static int SendBuffer(const char* data, unsigned long length, int socket);
    long VqGetFileSize(int fileDescriptor);
    // 0 when the file cannot be opened.
    long VqGetFileSize(const char* path);
    // 0, or the error number; modified gets the modification time as "%ld" seconds.
    int VqGetFileModifyDateAndSize(const char* path, int& size, char* modified);
    void PerformDigestOnFile(const char* path, char* digest, int length);
    // Opens the page of a help file; see HelpPagePath.
    static void LaunchHelp(const char* helpFile, const char* page);
    // The local copy of a help topic: "doc/<help>/<page>" under the current directory, where
    // <help> is the help file's name without folder and ".chm". Empty when the page would lead
    // outside that folder.
    static std::string HelpPagePath(const char* helpFile, const char* page);

    // The detail key of a broker answer, or null (then logged and flagged as missing).
    const char* GetJspDetails(VqJspResponse* response, const char* key);
    bool IsDetailsMissing() const { return m_bDetailsMissing; }
    // The module's network helper; it keeps the status line of the last refusal.
    VqNetUtil& GetNetUtil() { return m_netUtil; }

protected:
    // Frees every parameter; ParseString fills them again.
    void DeallocStrings();
    void SetRequestObj(tagREQUEST* request) { m_pRequest = request; }

    VqNetUtil m_netUtil;
    tagREQUEST* m_pRequest = nullptr;
    bool m_bDetailsMissing = false;

private:
    std::vector<std::pair<std::string, std::string>> m_params;
    std::unique_ptr<VqDevice> m_pDevice;
    std::unique_ptr<VqDomain> m_pDomain;
    std::unique_ptr<VqUser> m_pUser;
};
