// Resource ids of KqESigCtl: the registry script, the capture dialogs and their controls.
#pragma once

#define IDR_KQESIG 101

#define IDD_ELECTRONIC_SIGN 129
#define IDD_ACCEPT_ESIGN_TYPE 130

// The signature-type dialog.
#define IDC_TYPE_NEXT 201
#define IDC_SIGN_OVER_WATERMARK 1001
#define IDC_DRAW_SIGNATURE 1002
#define IDC_BROWSE 1003
#define IDC_WATERMARK_LABEL 1011
#define IDC_WATERMARK_FILE 1013

// The capture dialog.
#define IDC_SIGN_VIEW 1000
#define IDC_WIDTH_TEXT 1002
#define IDC_SLIDER 1003
#define IDC_SLIDER_TEXT 1005
#define IDC_HEIGHT_TEXT 1015
#define IDC_SLIDER_MIN 1017
#define IDC_SLIDER_MAX 1018
#define IDC_CAPTURE 1025
#define IDC_DEVICE 1029
#define IDC_THICKNESS_SPIN 1030
#define IDC_THICKNESS 1032
#define IDC_COLOR 1033
#define IDC_CLEAR 1034
#define IDC_INCHES 1035
#define IDC_PIXELS 1036
#define IDC_CENTIMETERS 1037
#define IDC_THICKNESS_LABEL 1038
#define IDC_UNITS 1039
#define IDC_DEVICE_LABEL 1040
#define IDC_BACK 1041

// Both dialogs.
#define IDC_HELP_BUTTON 1027
#define IDC_HEADER_PICTURE 1042
#define IDC_HEADER_TEXT 1043

#ifndef IDC_STATIC
#define IDC_STATIC (-1)
#endif
