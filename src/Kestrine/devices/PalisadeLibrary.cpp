/*
 * Loads the Palisade library once per process with dlopen and fills a PalisadeLibrary of function
 * pointers by dlsym, one slot per Onvif* name. SetPath stores a file name under a mutex. The first
 * Get reads that name and either loads that file alone or falls back to the SONAME search and then
 * to the directory of the object holding this code. Because Get caches its result, only a SetPath
 * made before the first Get has any effect.
 */
#include "Kestrine/devices/PalisadeLibrary.h"

#include <dlfcn.h>

#include <mutex>
#include <string>

#include "Kestrine/Version.h"

namespace {

// Function-local statics are built on first use, so SetPath works even when it is called before
// other static objects are initialised.
std::mutex& pathMutex() {
    static std::mutex mutex;
    return mutex;
}

std::string& chosenPath() {
    static std::string path;
    return path;
}

void* openLibrary() {
    std::string path;
    {
        std::lock_guard<std::mutex> lock(pathMutex());
        // The path is copied under the lock so that dlopen runs without holding it.
        path = chosenPath();
    }
    // A chosen path that fails to load gives null with no fallback, which leaves every function
    // null.
    if (!path.empty()) return dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    const std::string soname = "libpalisade.so." + std::to_string(KESTRINE_VERSION_MAJOR);
    if (void* handle = dlopen(soname.c_str(), RTLD_NOW | RTLD_LOCAL)) return handle;
    Dl_info info{};
    if (dladdr(reinterpret_cast<void*>(&openLibrary), &info) == 0 || info.dli_fname == nullptr) {
        return nullptr;
    }
    std::string directory = info.dli_fname;
    const size_t slash = directory.rfind('/');
    // A file name without a slash maps to ".", and "/a/b/lib.so" maps to "/a/b".
    directory = slash == std::string::npos ? "." : directory.substr(0, slash);
    return dlopen((directory + "/" + soname).c_str(), RTLD_NOW | RTLD_LOCAL);
}

// dlsym gives null for a missing name, and a null handle skips the lookup, so every function that
// cannot be found stays null.
template <typename F>
void bind(void* handle, const char* name, F* slot) {
    *slot = handle != nullptr ? reinterpret_cast<F>(dlsym(handle, name)) : nullptr;
}

}  // namespace

void PalisadeLibrary::SetPath(const char* path) {
    std::lock_guard<std::mutex> lock(pathMutex());
    chosenPath() = path != nullptr ? path : "";
}

const PalisadeLibrary& PalisadeLibrary::Get() {
    // The lambda runs once, on the first call, and a function-local static is initialised
    // thread-safely, so concurrent first calls still load the library only once.
    static const PalisadeLibrary library = [] {
        PalisadeLibrary l;
        void* handle = openLibrary();  // kept open for the life of the process
        bind(handle, "OnvifGetCapabilities", &l.OnvifGetCapabilities);
        bind(handle, "OnvifGetProfiles", &l.OnvifGetProfiles);
        bind(handle, "OnvifPTZContinuousMove", &l.OnvifPTZContinuousMove);
        bind(handle, "OnvifPTZStop", &l.OnvifPTZStop);
        bind(handle, "OnvifPTZPresetOperation", &l.OnvifPTZPresetOperation);
        bind(handle, "OnvifPTZGotoHomePosition", &l.OnvifPTZGotoHomePosition);
        bind(handle, "OnvifImageFocusMove", &l.OnvifImageFocusMove);
        bind(handle, "OnvifImageFocusStop", &l.OnvifImageFocusStop);
        bind(handle, "OnvifSetImagingSettings", &l.OnvifSetImagingSettings);
        bind(handle, "OnvifGetImagingSettings", &l.OnvifGetImagingSettings);
        bind(handle, "OnvifImagingSettingsFree", &l.OnvifImagingSettingsFree);
        bind(handle, "OnvifSetVideoEncoderConfiguration", &l.OnvifSetVideoEncoderConfiguration);
        bind(handle, "OnvifGetVideoEncoderConfiguration", &l.OnvifGetVideoEncoderConfiguration);
        bind(handle, "OnvifGetVideoEncoderConfigurationOptions",
             &l.OnvifGetVideoEncoderConfigurationOptions);
        bind(handle, "OnvifDectedIPC", &l.OnvifDectedIPC);
        bind(handle, "OnvifLastError", &l.OnvifLastError);
        bind(handle, "OnvifSetTimeouts", &l.OnvifSetTimeouts);
        bind(handle, "OnvifGetProfileList", &l.OnvifGetProfileList);
        bind(handle, "OnvifGetDeviceInformation", &l.OnvifGetDeviceInformation);
        bind(handle, "OnvifGetStreamUri", &l.OnvifGetStreamUri);
        bind(handle, "OnvifGetSnapshotUri", &l.OnvifGetSnapshotUri);
        bind(handle, "OnvifPTZSetPresetNamed", &l.OnvifPTZSetPresetNamed);
        bind(handle, "OnvifPTZPresetToken", &l.OnvifPTZPresetToken);
        bind(handle, "OnvifPTZGetPresets", &l.OnvifPTZGetPresets);
        bind(handle, "OnvifGetImagingOptions", &l.OnvifGetImagingOptions);
        return l;
    }();
    return library;
}
