// The tablet library ("wintab32.dll", here wintab32.so): what a program asks of it to take
// pen input. A program loads the library and binds its functions by ordinal (20 WTInfoA,
// 21 WTOpenA, 22 WTClose, 24 WTPacket), reads the default logical context, opens a context
// on a window and receives WT_PACKET (with the packet's serial number and the context) for
// each pen sample; WTPacket then hands over the packet with the items the context asked for.
//
// This stand-in takes its samples from the dialog layer (ui/tablet.h): from a script, or
// from the tablet events of the window's Qt widget. Each open context has its own queue of
// packets; a packet read with WTPacket leaves the queue with the packets before it.
#pragma once

#include "win/types.h"

using HCTX = void*;
using WTPKT = DWORD;
using FIX32 = DWORD;

// WTInfoA categories.
inline constexpr UINT WTI_DEFCONTEXT = 3;
inline constexpr UINT WTI_DEFSYSCTX = 4;

// Context options and packet items.
inline constexpr UINT CXO_SYSTEM = 0x0001;
inline constexpr UINT CXO_MESSAGES = 0x0004;
inline constexpr WTPKT PK_CONTEXT = 0x0001;
inline constexpr WTPKT PK_STATUS = 0x0002;
inline constexpr WTPKT PK_TIME = 0x0004;
inline constexpr WTPKT PK_CHANGED = 0x0008;
inline constexpr WTPKT PK_SERIAL_NUMBER = 0x0010;
inline constexpr WTPKT PK_CURSOR = 0x0020;
inline constexpr WTPKT PK_BUTTONS = 0x0040;
inline constexpr WTPKT PK_X = 0x0080;
inline constexpr WTPKT PK_Y = 0x0100;

// The packet message: wParam the packet's serial number, lParam the context.
inline constexpr UINT WT_DEFBASE = 0x7FF0;
inline constexpr UINT WT_PACKET = WT_DEFBASE + 0;

inline constexpr int LCNAMELEN = 40;

struct LOGCONTEXTA {
    char lcName[LCNAMELEN];
    UINT lcOptions;
    UINT lcStatus;
    UINT lcLocks;
    UINT lcMsgBase;
    UINT lcDevice;
    UINT lcPktRate;
    WTPKT lcPktData;
    WTPKT lcPktMode;
    WTPKT lcMoveMask;
    DWORD lcBtnDnMask;
    DWORD lcBtnUpMask;
    LONG lcInOrgX;
    LONG lcInOrgY;
    LONG lcInOrgZ;
    LONG lcInExtX;
    LONG lcInExtY;
    LONG lcInExtZ;
    LONG lcOutOrgX;
    LONG lcOutOrgY;
    LONG lcOutOrgZ;
    LONG lcOutExtX;
    LONG lcOutExtY;
    LONG lcOutExtZ;
    FIX32 lcSensX;
    FIX32 lcSensY;
    FIX32 lcSensZ;
    BOOL lcSysMode;
    int lcSysOrgX;
    int lcSysOrgY;
    int lcSysExtX;
    int lcSysExtY;
    FIX32 lcSysSensX;
    FIX32 lcSysSensY;
};
using LPLOGCONTEXTA = LOGCONTEXTA*;

// The packet of a context opened with PK_BUTTONS | PK_X | PK_Y, in that order.
struct PACKET {
    DWORD pkButtons;
    LONG pkX;
    LONG pkY;
};

// The extent of the stand-in's tablet (the default context's input extent), unless the
// DWORD values ExtentX and ExtentY of HKEY_CURRENT_USER kWintabKey say otherwise.
inline constexpr LONG kWintabExtentX = 10000;
inline constexpr LONG kWintabExtentY = 7500;
inline constexpr char kWintabKey[] = "Software\\Quenda Technologies\\Quenda QVT\\Tablet";

// The exports, as a program binds them.
using WTINFOA = UINT (*)(UINT category, UINT index, LPVOID output);
using WTOPENA = HCTX (*)(HWND hwnd, LPLOGCONTEXTA context, BOOL enable);
using WTCLOSE = BOOL (*)(HCTX context);
using WTPACKET = BOOL (*)(HCTX context, UINT serial, LPVOID packet);
