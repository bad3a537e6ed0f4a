#pragma once
// libcrypto, loaded when it is first needed rather than when the program starts: its thousands of
// symbol relocations are a visible part of the window's way to its first frame, and what needs it
// (a package's digest, the release manifest's signature) comes later, if at all. The library is
// the one whose headers this was built with (ORVANTA_CRYPTO_LIBRARY, found by the build), looked
// up the way the dynamic linker looks up a library the program names, and never unloaded. No Qt:
// the administrator helper shares it. Safe from any thread.

#include <dlfcn.h>

namespace crypto_library {

// The loaded library, or null when it cannot be loaded.
inline void* handle()
{
    static void* const library = dlopen(ORVANTA_CRYPTO_LIBRARY, RTLD_NOW | RTLD_LOCAL);
    return library;
}

// Sets `into` to the library's function `name`, or to null when the library or the name is missing.
template <typename Function>
void resolve(const char* name, Function& into)
{
    void* library = handle();
    into = library ? reinterpret_cast<Function>(dlsym(library, name)) : nullptr;
}

// Frees what libcrypto keeps for the calling thread (its error queue). The library frees it itself
// when a thread ends, but not for a thread that ends after the library's own clean-up at exit (a
// pool's thread ended by a static destructor): work on shared threads calls this when it is done.
inline void releaseThreadState()
{
    using ThreadStop = void (*)();
    static const ThreadStop stop = [] {
        ThreadStop found = nullptr;
        resolve("OPENSSL_thread_stop", found);
        return found;
    }();
    if (stop)
        stop();
}

} // namespace crypto_library
