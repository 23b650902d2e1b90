// The component apartment of a thread for the life of an object: CoInitialize when it is
// made, CoUninitialize when it goes after a successful one (a thread that was in an
// apartment already stays in it).
#pragma once

#include "com/runtime.h"

namespace qvt::com {

class Apartment {
public:
    Apartment() : initialised_(SUCCEEDED(CoInitialize(nullptr))) {}
    ~Apartment() {
        if (initialised_) CoUninitialize();
    }
    Apartment(const Apartment&) = delete;
    Apartment& operator=(const Apartment&) = delete;

    bool Initialised() const { return initialised_; }

private:
    bool initialised_;
};

}  // namespace qvt::com
