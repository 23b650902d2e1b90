// A library that only a test module needs, and the module that needs it, for the loader's
// keeping of dependencies.
#ifdef TEST_DEPENDENCY
extern "C" __attribute__((visibility("default"))) int QvtTestDependencyValue() { return 7; }
#else
extern "C" int QvtTestDependencyValue();
extern "C" __attribute__((visibility("default"))) int TestModuleCallsItsDependency() {
    return QvtTestDependencyValue();
}
#endif
