// tessaro-pack needs the network only for "catalogue URL", yet a program linked with libcurl
// loads it and the thirty-odd libraries behind it on every start, which takes longer than
// decrypting a small file. These definitions stand in for the curl functions the HTTP client
// calls and load the library on the first call; the tool is linked with --as-needed, so its
// start no longer loads libcurl at all.
// Plain functions are defined here: the header must not turn their names into checking macros.
#define CURL_DISABLE_TYPECHECK
#include <cstdarg>
#include <cstdio>
#include <curl/curl.h>
#include <dlfcn.h>

namespace {

void *Library()
{
    static void *const library = [] {
        void *handle = dlopen("libcurl.so.4", RTLD_NOW | RTLD_LOCAL);
        if (!handle)
            std::fprintf(stderr, "tessaro-pack: libcurl could not be loaded: %s\n", dlerror());
        return handle;
    }();
    return library;
}

// The library's own function, or null when the library or the function is missing.
template<class F> F Resolve(const char *name)
{
    void *library = Library();
    return library ? reinterpret_cast<F>(dlsym(library, name)) : nullptr;
}

} // namespace

extern "C" {

CURLcode curl_global_init(long flags)
{
    static const auto f = Resolve<CURLcode (*)(long)>("curl_global_init");
    return f ? f(flags) : CURLE_FAILED_INIT;
}

CURL *curl_easy_init(void)
{
    static const auto f = Resolve<CURL *(*)()>("curl_easy_init");
    return f ? f() : nullptr; // the client reports a missing handle
}

void curl_easy_cleanup(CURL *curl)
{
    static const auto f = Resolve<void (*)(CURL *)>("curl_easy_cleanup");
    if (f)
        f(curl);
}

CURLcode curl_easy_perform(CURL *curl)
{
    static const auto f = Resolve<CURLcode (*)(CURL *)>("curl_easy_perform");
    return f ? f(curl) : CURLE_FAILED_INIT;
}

const char *curl_easy_strerror(CURLcode code)
{
    static const auto f = Resolve<const char *(*)(CURLcode)>("curl_easy_strerror");
    return f ? f(code) : "libcurl could not be loaded";
}

// The one argument after the option has the type the option's number range gives it.
CURLcode curl_easy_setopt(CURL *curl, CURLoption option, ...)
{
    static const auto f = Resolve<CURLcode (*)(CURL *, CURLoption, ...)>("curl_easy_setopt");
    if (!f)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, option);
    CURLcode code;
    if (option < CURLOPTTYPE_OBJECTPOINT)
        code = f(curl, option, va_arg(args, long));
    else if (option < CURLOPTTYPE_FUNCTIONPOINT)
        code = f(curl, option, va_arg(args, void *));
    else if (option < CURLOPTTYPE_OFF_T)
        code = f(curl, option, va_arg(args, void (*)()));
    else if (option < CURLOPTTYPE_BLOB)
        code = f(curl, option, va_arg(args, curl_off_t));
    else
        code = f(curl, option, va_arg(args, void *));
    va_end(args);
    return code;
}

// Every kind of information is returned through a pointer.
CURLcode curl_easy_getinfo(CURL *curl, CURLINFO info, ...)
{
    static const auto f = Resolve<CURLcode (*)(CURL *, CURLINFO, ...)>("curl_easy_getinfo");
    if (!f)
        return CURLE_FAILED_INIT;
    va_list args;
    va_start(args, info);
    void *target = va_arg(args, void *);
    va_end(args);
    return f(curl, info, target);
}

curl_slist *curl_slist_append(curl_slist *list, const char *text)
{
    static const auto f = Resolve<curl_slist *(*)(curl_slist *, const char *)>("curl_slist_append");
    return f ? f(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist *list)
{
    static const auto f = Resolve<void (*)(curl_slist *)>("curl_slist_free_all");
    if (f)
        f(list);
}

} // extern "C"
