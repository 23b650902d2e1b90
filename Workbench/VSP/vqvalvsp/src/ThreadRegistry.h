// The registry of initialised threads: one ValidationThreadData per VqVSP_Initialize, kept
// in the order of creation under one process-wide lock. GetTLSData (vsp/KitPreparation.h)
// answers the data of the first entry of the calling thread, or null.
#pragma once

#include <memory>

#include "vsp/KitPreparation.h"

namespace qvt::vqvalvsp {

// Appends an entry for the calling thread. A thread that initialises twice gets a second
// entry, but GetTLSData keeps answering the first.
void AddTLSData(std::unique_ptr<vsp::ValidationThreadData> data);

// Removes the calling thread's first entry and releases its data; false when the thread
// has none.
bool DeleteTLSdata();

}  // namespace qvt::vqvalvsp
