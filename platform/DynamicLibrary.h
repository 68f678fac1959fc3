#pragma once

#include <string>
#include <string_view>

namespace platform {

// One loaded shared library, closed when the object goes. A bare name (no "/") is looked for
// in the installation folder (the current directory) first, then in the program's own folder,
// then by the system's search; a Windows-style "X.dll" is loaded as "X.so".
class DynamicLibrary {
public:
    DynamicLibrary() = default;
    ~DynamicLibrary() { Close(); }
    DynamicLibrary(DynamicLibrary&& other) noexcept;
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;

    // Closes any library held, then loads name. False with Error() set when it cannot.
    bool Open(std::string_view name);
    void Close();
    bool IsOpen() const { return m_handle != nullptr; }

    // Address of an exported symbol, or null with Error() set.
    void* Symbol(const char* name);
    template <class F>
    F Function(const char* name) {
        return reinterpret_cast<F>(Symbol(name));
    }

    // The text of the last failure.
    const std::string& Error() const { return m_error; }
    // name with a trailing ".dll" (any case) turned into ".so".
    static std::string PlatformName(std::string_view name);

private:
    void* m_handle = nullptr;
    std::string m_error;
};

}  // namespace platform
