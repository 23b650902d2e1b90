#!/usr/bin/env python3
"""A program outside the system that uses the Entrust profile manager through ctypes: it logs
a profile in with Ent_GetProfiles, lists the profile's own certificates with
Ent_EnumCertsOfSpecifiedType, compares them with the expected DER files and frees every list.

    ent_api_caller.py <library> <profile> <certificate.der>...

The dialogs are answered by the rules of the file that QVT_UI_ANSWERS names, which the program
installs at its start as the system's own hosts do. Exits 0 when everything matched."""
import ctypes
import sys

DWORD = ctypes.c_uint32
VQ_USER_CERTS_WITH_PVT_KEY = 3


class EntrustProfile(ctypes.Structure):
    _fields_ = [("lpszIniFile", ctypes.c_char_p), ("lpszProfile", ctypes.c_char_p),
                ("lpszPassword", ctypes.c_char_p)]


class ProfileList(ctypes.Structure):
    _fields_ = [("dwNoOfProfiles", DWORD), ("pProfiles", ctypes.POINTER(EntrustProfile))]


class Blob(ctypes.Structure):
    _fields_ = [("cbData", DWORD), ("pbData", ctypes.POINTER(ctypes.c_ubyte))]


class BlobList(ctypes.Structure):
    _fields_ = [("dwSizeOfList", DWORD), ("pListOfBlob", ctypes.POINTER(Blob))]


def fail(message):
    print("ent_api_caller: " + message, file=sys.stderr)
    sys.exit(1)


def main():
    library_path, profile_path = sys.argv[1], sys.argv[2]
    expected = sorted(open(path, "rb").read() for path in sys.argv[3:])
    ent = ctypes.CDLL(library_path)
    # The dialog layer the library brought in: install the answers file's rules.
    ui = ctypes.CDLL("libqvt_ui.so")
    load_rules = getattr(ui, "_ZN3qvt2ui30LoadAnswerRulesFromEnvironmentEPNSt7__cxx11"
                             "12basic_stringIcSt11char_traitsIcESaIcEEE")
    load_rules.restype = ctypes.c_bool
    if not load_rules(None):
        fail("the answers file cannot be read")

    ent.Ent_Initialize.restype = ctypes.c_long
    ent.Ent_UnInitialize.restype = ctypes.c_long
    ent.Ent_GetProfiles.restype = ctypes.c_long
    ent.Ent_GetProfiles.argtypes = [ctypes.c_int, ctypes.c_int, DWORD, DWORD, ctypes.c_void_p,
                                    ctypes.c_int, ctypes.POINTER(ProfileList),
                                    ctypes.POINTER(ctypes.c_short)]
    ent.Ent_EnumCertsOfSpecifiedType.restype = ctypes.c_long
    ent.Ent_EnumCertsOfSpecifiedType.argtypes = [ctypes.c_long, ctypes.POINTER(BlobList)]
    ent.Ent_FreeProfiles.argtypes = [ctypes.POINTER(ProfileList)]
    ent.Ent_FreeCerts.argtypes = [ctypes.POINTER(BlobList)]

    if ent.Ent_Initialize() != 0:
        fail("Ent_Initialize")
    profiles = ProfileList()
    error = ctypes.c_short(0)
    result = ent.Ent_GetProfiles(0, 0, 1, 0, None, 1, ctypes.byref(profiles),
                                 ctypes.byref(error))
    if result != 0:
        fail("Ent_GetProfiles answered %x (toolkit %d)" % (result & 0xFFFFFFFF, error.value))
    if profiles.dwNoOfProfiles != 1 or profiles.pProfiles[0].lpszProfile.decode() != profile_path:
        fail("Ent_GetProfiles chose another profile")
    ent.Ent_FreeProfiles(ctypes.byref(profiles))

    certs = BlobList()
    result = ent.Ent_EnumCertsOfSpecifiedType(VQ_USER_CERTS_WITH_PVT_KEY, ctypes.byref(certs))
    if result != 0:
        fail("Ent_EnumCertsOfSpecifiedType answered %x" % (result & 0xFFFFFFFF))
    listed = sorted(bytes(certs.pListOfBlob[i].pbData[:certs.pListOfBlob[i].cbData])
                    for i in range(certs.dwSizeOfList))
    ent.Ent_FreeCerts(ctypes.byref(certs))
    if listed != expected:
        fail("%d certificates listed, not the expected %d" % (len(listed), len(expected)))
    if certs.dwSizeOfList != 0 or certs.pListOfBlob:
        fail("Ent_FreeCerts left the list")
    ent.Ent_UnInitialize()
    print("ok")


if __name__ == "__main__":
    main()
