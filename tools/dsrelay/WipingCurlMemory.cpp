/*
 * Gives libcurl free and realloc replacements that zero each block's whole usable size before
 * releasing it, so copied form data is not left in freed heap memory.
 */
#include "WipingCurlMemory.h"

#include <curl/curl.h>
#include <malloc.h>
#include <string.h>

#include <cstdlib>

namespace {

void WipingFree(void* p) {
    if (!p) return;
    ::explicit_bzero(p, ::malloc_usable_size(p));
    std::free(p);
}

void* WipingRealloc(void* p, std::size_t size) {
    if (!p) return std::malloc(size);
    if (size == 0) {
        WipingFree(p);
        return nullptr;
    }
    // Never grown in place by realloc: the old block would be freed unwiped.
    void* grown = std::malloc(size);
    if (!grown) return nullptr;
    // The usable size may exceed the size first asked for; copying the smaller of the two stays
    // within both blocks.
    const std::size_t old = ::malloc_usable_size(p);
    ::memcpy(grown, p, old < size ? old : size);
    WipingFree(p);
    return grown;
}

}  // namespace

bool InitCurlWithWipingMemory() {
    return curl_global_init_mem(CURL_GLOBAL_DEFAULT, std::malloc, WipingFree, WipingRealloc, ::strdup, std::calloc) ==
           CURLE_OK;
}
