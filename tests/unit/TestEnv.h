/*
 * Each test gets a fresh temporary folder as its current directory, with its own
 * VQ_OBJECT_NAMESPACE and VQ_RUNTIME_DIR, and all of it is put back or removed when the scope
 * ends. WriteFile and ReadFile move bytes unchanged in binary mode.
 */
#pragma once

// Small RAII helpers that give each test its own folder, current directory and named-object
// namespace, so tests can run side by side.

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <random>
#include <string>

#include "tests/unit/TestSystem.h"

namespace testenv {

// Sets a variable for its lifetime, then restores the earlier value, or unsets it if there was
// none. Copying is deleted so the restore happens only once.
class ScopedEnv {
public:
    ScopedEnv(const char* name, const std::string& value) : m_name(name) {
        if (const char* old = std::getenv(name)) m_old = old;
        SetEnvironment(name, value);
    }
    ~ScopedEnv() {
        if (m_old) SetEnvironment(m_name, *m_old);
        else UnsetEnvironment(m_name);
    }
    ScopedEnv(const ScopedEnv&) = delete;
    ScopedEnv& operator=(const ScopedEnv&) = delete;

private:
    // Only the pointer is kept, so the name must outlive this object, as a string literal does.
    const char* m_name;
    std::optional<std::string> m_old;
};

inline std::string UniqueName(const char* prefix) {
    std::random_device rd;
    // The process id plus a random number keeps names apart between parallel test processes and
    // between calls in one process.
    return std::string(prefix) + std::to_string(ProcessId()) + "-" + std::to_string(rd());
}

// A fresh folder that becomes the current directory, with a private object namespace.
class ScopedWorkDir {
public:
    // The initializers rely on declaration order: m_dir and m_nsName are built before the
    // ScopedEnv members that read them.
    ScopedWorkDir()
        : m_old(std::filesystem::current_path()),
          m_dir(std::filesystem::temp_directory_path() / UniqueName("vqtest-")),
          m_nsName(UniqueName("t")),
          m_ns("VQ_OBJECT_NAMESPACE", m_nsName),
          m_rt("VQ_RUNTIME_DIR", (m_dir / "run").string()) {
        std::filesystem::create_directories(m_dir / "run");
        std::filesystem::current_path(m_dir);
    }
    ~ScopedWorkDir() {
        std::error_code ec;
        // The old directory is restored before the folder is removed. The error_code overloads
        // keep a failure from throwing out of the destructor.
        std::filesystem::current_path(m_old, ec);
        std::filesystem::remove_all(m_dir, ec);
        // Named objects outlive their users (files in /dev/shm): remove this namespace's.
        const std::string prefix = "vq." + m_nsName + ".";
        std::filesystem::directory_iterator it("/dev/shm", ec);
        for (; !ec && it != std::filesystem::directory_iterator(); it.increment(ec)) {
            std::error_code ignored;
            if (it->path().filename().string().starts_with(prefix)) std::filesystem::remove(it->path(), ignored);
        }
    }
    const std::filesystem::path& path() const { return m_dir; }

private:
    std::filesystem::path m_old;
    std::filesystem::path m_dir;
    std::string m_nsName;
    ScopedEnv m_ns;
    ScopedEnv m_rt;
};

inline void WriteFile(const std::filesystem::path& p, const std::string& content) {
    std::ofstream(p, std::ios::binary | std::ios::trunc) << content;
}

inline std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

}  // namespace testenv
