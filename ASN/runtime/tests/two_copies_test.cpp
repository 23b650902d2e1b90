// Two shared objects that each link the runtime keep separate state in one process, and
// neither exposes the runtime's symbols.
#include <dlfcn.h>

#include <gtest/gtest.h>

#include <string>

namespace {

struct Probe {
    void* handle = nullptr;
    void (*set_error)(int) = nullptr;
    int (*error_code)() = nullptr;
    const char* (*parse_oid)(const char*) = nullptr;

    explicit Probe(const char* path) {
        // RTLD_GLOBAL: the worst case, where exported symbols would bind across objects.
        handle = dlopen(path, RTLD_NOW | RTLD_GLOBAL);
        if (handle == nullptr) return;
        set_error = reinterpret_cast<void (*)(int)>(dlsym(handle, "probe_set_error"));
        error_code = reinterpret_cast<int (*)()>(dlsym(handle, "probe_error_code"));
        parse_oid =
            reinterpret_cast<const char* (*)(const char*)>(dlsym(handle, "probe_parse_oid"));
    }
    ~Probe() {
        if (handle != nullptr) dlclose(handle);
    }
    bool ok() const { return set_error && error_code && parse_oid; }
};

TEST(TwoCopiesTest, EachSharedObjectHasItsOwnRuntimeState) {
    Probe a(PROBE_A);
    Probe b(PROBE_B);
    ASSERT_TRUE(a.ok()) << dlerror();
    ASSERT_TRUE(b.ok()) << dlerror();

    a.set_error(3);
    b.set_error(8);
    EXPECT_EQ(a.error_code(), 3);
    EXPECT_EQ(b.error_code(), 8);

    const char* text_a = a.parse_oid("1.2.3");
    const char* text_b = b.parse_oid("2.5.4.3");
    EXPECT_NE(text_a, text_b);
    EXPECT_EQ(std::string(text_a), "1.2.3");
    EXPECT_EQ(std::string(text_b), "2.5.4.3");
}

TEST(TwoCopiesTest, RuntimeSymbolsAreHidden) {
    Probe a(PROBE_A);
    ASSERT_TRUE(a.ok()) << dlerror();
    for (const char* symbol :
         {"_ZN6asn1rt10last_errorEv", "_ZN6asn1rt8pe_allocEhht", "_ZN6asn1rt5ps2peEPNS_2PSEi"}) {
        EXPECT_EQ(dlsym(a.handle, symbol), nullptr) << symbol;
        EXPECT_EQ(dlsym(RTLD_DEFAULT, symbol), nullptr) << symbol;
    }
}

}  // namespace
