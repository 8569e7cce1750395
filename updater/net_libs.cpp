// libcurl and libarchive, loaded the first time the program makes a web
// request or unpacks an update rather than at every start: with what they
// pull in (TLS, Kerberos, LDAP, SSH, compressors) they are some thirty
// libraries that most starts never use. The functions the program calls are
// defined here under their own names and forward to the library, loaded on
// the first call; when it cannot be loaded each one fails as the library
// does for a handle it cannot make (a null handle, CURLE_FAILED_INIT,
// ARCHIVE_FATAL), with a message that names the library.
#include <archive.h>
#include <archive_entry.h>
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>
#include <string>

namespace {

struct Library {
  void* handle = nullptr;
  std::string error;  // why it could not be loaded
};

const Library& curl_library() {
  static const Library lib = [] {
    Library l;
    l.handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) l.error = std::string("libcurl could not be loaded: ") + dlerror();
    return l;
  }();
  return lib;
}

const Library& archive_library() {
  static const Library lib = [] {
    Library l;
    l.handle = dlopen("libarchive.so.13", RTLD_NOW | RTLD_LOCAL);
    if (l.handle == nullptr) l.error = std::string("libarchive could not be loaded: ") + dlerror();
    return l;
  }();
  return lib;
}

template <typename Fn>
Fn resolve(const Library& lib, const char* name) {
  return lib.handle != nullptr ? reinterpret_cast<Fn>(dlsym(lib.handle, name)) : nullptr;
}

}  // namespace

// Each forwarder: the library's function, resolved once, or `fallback`.
#define GLIMARA_FORWARD(lib, ret, name, params, args, fallback)  \
  extern "C" ret name params {                                   \
    static const auto fn = resolve<ret(*) params>(lib(), #name); \
    if (fn == nullptr) return fallback;                          \
    return fn args;                                              \
  }

GLIMARA_FORWARD(curl_library, CURLcode, curl_global_init, (long flags), (flags), CURLE_FAILED_INIT)
GLIMARA_FORWARD(curl_library, CURL*, curl_easy_init, (void), (), nullptr)
GLIMARA_FORWARD(curl_library, CURLcode, curl_easy_perform, (CURL * c), (c), CURLE_FAILED_INIT)
GLIMARA_FORWARD(curl_library, void, curl_easy_cleanup, (CURL * c), (c), void())
GLIMARA_FORWARD(curl_library, curl_slist*, curl_slist_append, (curl_slist * list, const char* text),
                (list, text), nullptr)
GLIMARA_FORWARD(curl_library, void, curl_slist_free_all, (curl_slist * list), (list), void())
GLIMARA_FORWARD(curl_library, curl_mime*, curl_mime_init, (CURL * c), (c), nullptr)
GLIMARA_FORWARD(curl_library, void, curl_mime_free, (curl_mime * mime), (mime), void())
GLIMARA_FORWARD(curl_library, curl_mimepart*, curl_mime_addpart, (curl_mime * mime), (mime), nullptr)
GLIMARA_FORWARD(curl_library, CURLcode, curl_mime_name, (curl_mimepart * part, const char* name),
                (part, name), CURLE_FAILED_INIT)
GLIMARA_FORWARD(curl_library, CURLcode, curl_mime_filename, (curl_mimepart * part, const char* name),
                (part, name), CURLE_FAILED_INIT)
GLIMARA_FORWARD(curl_library, CURLcode, curl_mime_type, (curl_mimepart * part, const char* type),
                (part, type), CURLE_FAILED_INIT)
GLIMARA_FORWARD(curl_library, CURLcode, curl_mime_data, (curl_mimepart * part, const char* data, size_t size),
                (part, data, size), CURLE_FAILED_INIT)

GLIMARA_FORWARD(curl_library, CURLU*, curl_url, (void), (), nullptr)
GLIMARA_FORWARD(curl_library, void, curl_url_cleanup, (CURLU * u), (u), void())
GLIMARA_FORWARD(curl_library, CURLUcode, curl_url_get,
                (CURLU * u, CURLUPart what, char** part, unsigned int flags), (u, what, part, flags),
                CURLUE_OUT_OF_MEMORY)
GLIMARA_FORWARD(curl_library, CURLUcode, curl_url_set,
                (CURLU * u, CURLUPart what, const char* part, unsigned int flags), (u, what, part, flags),
                CURLUE_OUT_OF_MEMORY)
GLIMARA_FORWARD(curl_library, void, curl_free, (void* p), (p), void())

extern "C" const char* curl_easy_strerror(CURLcode code) {
  static const auto fn = resolve<const char* (*)(CURLcode)>(curl_library(), "curl_easy_strerror");
  return fn != nullptr ? fn(code) : curl_library().error.c_str();
}

// The option's type (curl.h numbers options by it) says what the one
// argument after it is.
extern "C" CURLcode curl_easy_setopt(CURL* c, CURLoption option, ...) {
  using Fn = CURLcode (*)(CURL*, CURLoption, ...);
  static const auto fn = resolve<Fn>(curl_library(), "curl_easy_setopt");
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode r;
  switch (option / 10000 * 10000) {
    case CURLOPTTYPE_LONG:
      r = fn(c, option, va_arg(args, long));
      break;
    case CURLOPTTYPE_OFF_T:
      r = fn(c, option, va_arg(args, curl_off_t));
      break;
    case CURLOPTTYPE_FUNCTIONPOINT:
      r = fn(c, option, va_arg(args, void (*)()));
      break;
    default:  // object pointers, strings, lists, blobs
      r = fn(c, option, va_arg(args, void*));
      break;
  }
  va_end(args);
  return r;
}

// Every CURLINFO takes a pointer to where the answer goes.
extern "C" CURLcode curl_easy_getinfo(CURL* c, CURLINFO info, ...) {
  using Fn = CURLcode (*)(CURL*, CURLINFO, ...);
  static const auto fn = resolve<Fn>(curl_library(), "curl_easy_getinfo");
  if (fn == nullptr) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode r = fn(c, info, va_arg(args, void*));
  va_end(args);
  return r;
}

GLIMARA_FORWARD(archive_library, archive*, archive_read_new, (void), (), nullptr)
GLIMARA_FORWARD(archive_library, int, archive_read_free, (archive * a), (a), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_support_filter_all, (archive * a), (a), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_support_format_tar, (archive * a), (a), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_support_format_gnutar, (archive * a), (a), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_open_filename,
                (archive * a, const char* path, size_t block), (a, path, block), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_next_header, (archive * a, archive_entry** entry),
                (a, entry), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, int, archive_read_data_block,
                (archive * a, const void** buffer, size_t* size, la_int64_t* offset),
                (a, buffer, size, offset), ARCHIVE_FATAL)
GLIMARA_FORWARD(archive_library, const char*, archive_entry_symlink, (archive_entry * e), (e), nullptr)
GLIMARA_FORWARD(archive_library, const char*, archive_entry_hardlink, (archive_entry * e), (e), nullptr)
GLIMARA_FORWARD(archive_library, const char*, archive_entry_pathname, (archive_entry * e), (e), nullptr)
GLIMARA_FORWARD(archive_library, __LA_MODE_T, archive_entry_perm, (archive_entry * e), (e), 0)
GLIMARA_FORWARD(archive_library, __LA_MODE_T, archive_entry_filetype, (archive_entry * e), (e), 0)

GLIMARA_FORWARD(archive_library, la_int64_t, archive_filter_bytes, (archive * a, int n), (a, n), -1)
GLIMARA_FORWARD(archive_library, la_int64_t, archive_entry_size, (archive_entry * e), (e), 0)
GLIMARA_FORWARD(archive_library, int, archive_entry_size_is_set, (archive_entry * e), (e), 0)

extern "C" const char* archive_error_string(archive* a) {
  static const auto fn = resolve<const char* (*)(archive*)>(archive_library(), "archive_error_string");
  return fn != nullptr ? fn(a) : archive_library().error.c_str();
}
