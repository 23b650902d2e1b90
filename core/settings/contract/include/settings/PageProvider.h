// The settings-page provider contract: the three exports by which the configuration manager
// (ZulConfig) asks a module for its property pages, hands them back and asks for help.
//
//   BYTE CreatePages(qvt::settings::PageList* pages)   appends the module's new pages; 1
//   BYTE DestroyPages(qvt::settings::PageList* pages)  deletes every page the list holds; 1
//   void HelpDisplay()                                 opens the help of the module's page
//
// The list is the host's: the provider appends nodes to it, and from then on the host unlinks
// and frees them. The pages are the provider's: it creates them in CreatePages and deletes
// them in DestroyPages; the host never deletes one. DestroyPages deletes every page of the
// list it is given, so the host gives each provider a list of its own. Host and providers
// pass std::list by pointer, so both are built by one toolchain against one standard
// library.
#pragma once

#include <list>

#include "win/types.h"

class CPropertyPage;

namespace qvt::settings {

using PageList = std::list<CPropertyPage*>;

using CreatePagesProc = BYTE (*)(PageList*);
using DestroyPagesProc = BYTE (*)(PageList*);
using HelpDisplayProc = void (*)();

inline constexpr char kCreatePages[] = "CreatePages";
inline constexpr char kDestroyPages[] = "DestroyPages";
inline constexpr char kHelpDisplay[] = "HelpDisplay";

}  // namespace qvt::settings
