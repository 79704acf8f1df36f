// Message numbers of the main window, the job windows and the POS side, and the tray command ids.
#pragma once

#include "platform/WinTypes.h"

// Job windows and device dialogs (each on its own window).
inline constexpr UINT WM_DLG_JOB_START = 0x421;
inline constexpr UINT WM_DLG_MAIN_PROCESS = 0x422;
inline constexpr UINT WM_DLG_JOB_END = 0x423;

// Results posted to an owner by a job window.
inline constexpr UINT WM_JOB_CLASS_ABLITY_RES = 0x424;
inline constexpr UINT WM_DLG_CLASS_AUTH_RES = 0x425;
inline constexpr UINT WM_JOB_CLASS_INTERNAL_RES = 0x426;

// The main window's own messages.
inline constexpr UINT WM_TRAY_NOTIFY = 0x429;
inline constexpr UINT WM_DLG_JOB_INTERNAL = 0x432;
inline constexpr UINT WM_JOB_CLASS_ABLITY_REQ = 0x433;
inline constexpr UINT WM_DLG_CLASS_AUTH_REQ = 0x434;
inline constexpr UINT WM_JOB_CLASS_INTERNAL_REQ = 0x435;
inline constexpr UINT WM_TRAY_AUTH_RESULT = 0x436;
inline constexpr UINT WM_HTTP_ANSWER = 0x437;

// Step messages of a job window: WM_JOB_STEP_1 (0x431) to WM_JOB_STEP_11 (0x43B).
inline constexpr UINT WM_JOB_STEP_FIRST = 0x431;
inline constexpr UINT WM_JOB_STEP_LAST = 0x43B;

// Between the main window and the POS-side module, the updater and the HTTP front end.
inline constexpr UINT WM_VELABROKER_MSG_ETC = 10500;
inline constexpr UINT WM_VELABROKER_MSG_REQ = 10501;
inline constexpr UINT WM_VELABROKER_MSG_RES = 10502;

// lParam of WM_VELABROKER_MSG_REQ: who announced the request.
inline constexpr LPARAM kReqOriginModule = 0;
inline constexpr LPARAM kReqOriginHttp = 3001;

// Tray command ids (WM_COMMAND to the main window).
inline constexpr UINT ID_TRAY_INFO = 1066;
inline constexpr UINT ID_TRAY_CONFIG = 1067;
inline constexpr UINT ID_TRAY_UPDATE = 1068;
inline constexpr UINT ID_TRAY_INTEG = 1069;
inline constexpr UINT ID_TRAY_KEYCHANGE = 1070;
inline constexpr UINT ID_TRAY_EXIT = 1071;
inline constexpr UINT ID_TRAY_SHOPINFO = 1072;
inline constexpr UINT ID_TRAY_SOLOPAYMENT = 1073;
inline constexpr UINT ID_TRAY_FIRMWARE = 1084;
inline constexpr UINT ID_TRAY_LOG = 1085;
inline constexpr UINT ID_TRAY_START = 1086;
