// Simple MAPI as the system's add-ins load it ("MAPI32.DLL", libqvt_mapi.so): one call that
// hands a message with attachments to the user's mail composer. The composer is the program
// named by HKCU "Software\Quenda Technologies\quenda QVT\Mail" `Program`, else the desktop's
// `xdg-email`; each is started without a shell as
//   <program> [--subject TEXT] [--body TEXT] --attach FILE ... [ADDRESS ...]
// The library refuses to load (its entry point answers FALSE) when neither exists, so a
// caller sees "no simple MAPI".
#pragma once

#include "win/types.h"

#define QVT_MAPI_API __attribute__((visibility("default")))

using LHANDLE = ULONG_PTR;
using FLAGS = ULONG;

// Flags of MAPISendMail.
inline constexpr FLAGS MAPI_LOGON_UI = 0x00000001;
inline constexpr FLAGS MAPI_DIALOG = 0x00000008;

// Recipient classes.
inline constexpr ULONG MAPI_ORIG = 0;
inline constexpr ULONG MAPI_TO = 1;
inline constexpr ULONG MAPI_CC = 2;
inline constexpr ULONG MAPI_BCC = 3;

// Results.
inline constexpr ULONG SUCCESS_SUCCESS = 0;
inline constexpr ULONG MAPI_USER_ABORT = 1;
inline constexpr ULONG MAPI_E_FAILURE = 2;
inline constexpr ULONG MAPI_E_LOGON_FAILURE = 3;
inline constexpr ULONG MAPI_E_DISK_FULL = 4;
inline constexpr ULONG MAPI_E_INSUFFICIENT_MEMORY = 5;
inline constexpr ULONG MAPI_E_ACCESS_DENIED = 6;
inline constexpr ULONG MAPI_E_TOO_MANY_SESSIONS = 8;
inline constexpr ULONG MAPI_E_TOO_MANY_FILES = 9;
inline constexpr ULONG MAPI_E_TOO_MANY_RECIPIENTS = 10;
inline constexpr ULONG MAPI_E_ATTACHMENT_NOT_FOUND = 11;
inline constexpr ULONG MAPI_E_ATTACHMENT_OPEN_FAILURE = 12;
inline constexpr ULONG MAPI_E_ATTACHMENT_WRITE_FAILURE = 13;
inline constexpr ULONG MAPI_E_UNKNOWN_RECIPIENT = 14;
inline constexpr ULONG MAPI_E_BAD_RECIPTYPE = 15;
inline constexpr ULONG MAPI_E_NO_MESSAGES = 16;
inline constexpr ULONG MAPI_E_INVALID_MESSAGE = 17;
inline constexpr ULONG MAPI_E_TEXT_TOO_LARGE = 18;
inline constexpr ULONG MAPI_E_INVALID_SESSION = 19;
inline constexpr ULONG MAPI_E_TYPE_NOT_SUPPORTED = 20;
inline constexpr ULONG MAPI_E_AMBIGUOUS_RECIPIENT = 21;
inline constexpr ULONG MAPI_E_MESSAGE_IN_USE = 22;
inline constexpr ULONG MAPI_E_NETWORK_FAILURE = 23;
inline constexpr ULONG MAPI_E_INVALID_EDITFIELDS = 24;
inline constexpr ULONG MAPI_E_INVALID_RECIPS = 25;
inline constexpr ULONG MAPI_E_NOT_SUPPORTED = 26;

struct MapiRecipDesc {
    ULONG ulReserved;
    ULONG ulRecipClass;
    LPSTR lpszName;
    LPSTR lpszAddress;  // "SMTP:" and the address, or the address
    ULONG ulEIDSize;
    LPVOID lpEntryID;
};

struct MapiFileDesc {
    ULONG ulReserved;
    ULONG flFlags;
    ULONG nPosition;
    LPSTR lpszPathName;  // the file attached
    LPSTR lpszFileName;  // the name the message shows (not used here)
    LPVOID lpFileType;
};

struct MapiMessage {
    ULONG ulReserved;
    LPSTR lpszSubject;
    LPSTR lpszNoteText;
    LPSTR lpszMessageType;
    LPSTR lpszDateReceived;
    LPSTR lpszConversationID;
    FLAGS flFlags;
    MapiRecipDesc* lpOriginator;
    ULONG nRecipCount;
    MapiRecipDesc* lpRecips;
    ULONG nFileCount;
    MapiFileDesc* lpFiles;
};

using LPMAPISENDMAIL = ULONG (*)(LHANDLE session, ULONG_PTR uiParam, MapiMessage* message,
                                 FLAGS flags, ULONG reserved);

// Hands the message to the mail composer and waits for it: SUCCESS_SUCCESS when it took the
// message; MAPI_E_ATTACHMENT_NOT_FOUND for an attachment that is no file (nothing started);
// MAPI_E_INVALID_MESSAGE without a message; else the composer's exit status mapped: 2 (a file
// it could not read) to MAPI_E_ATTACHMENT_NOT_FOUND, 3 (no mail tool) to MAPI_E_LOGON_FAILURE,
// any other failure (or one to start it) to MAPI_E_FAILURE.
extern "C" QVT_MAPI_API ULONG MAPISendMail(LHANDLE session, ULONG_PTR uiParam, MapiMessage* message,
                                           FLAGS flags, ULONG reserved);
