// A module for the loader tests that imports a function no library defines.
extern "C" int QvtTestFunctionDefinedNowhere();

extern "C" __attribute__((visibility("default"))) int TestModuleCallsNowhere() {
    return QvtTestFunctionDefinedNowhere();
}
