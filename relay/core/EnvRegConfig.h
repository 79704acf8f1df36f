// The process-wide settings record: the INFO values of the settings store as the main program
// loaded them at its start. Read directly on the UI thread. Text fields are zero-terminated; those
// loaded with a width are blank-padded to it; SERVER_IP holds the stored text, cut at 15 characters.
#pragma once

struct EnvRegRecord
{
    char SERVER_IP[16];
    int SERVER_PORT;
    int KEY_EVNET;
    int EMV_CHECK;
    int LABEL_CHECK;
    int SCREENINFO;
    char LOG_LEVEL[6];
    char LOG_TID[11];
    char LOG_MACADR[13];
    int ANTICANKIND;
    char EXEPATH[256];
    char EXENM[128];
    int SOLOPAYMENT;
    char SHOPNAME[31];
    char SHOPTID[11];
    int PDLLFOCUS;
    int DMFOCUS;
    int PMULTYCHK;
    int PDMAEXEC;
    char CHKDATE[9];
    int CHKUPD;
    int AUTOUPD;
    int DISPTIME;
    int SIGNPATH;
    int LOG_SAVE;
    int CARDWAITTIME;
    char FIXPOSUNIQUENO[7];
    int TRANSUNIQUENO;
    int EASYICADDCHK;
    int HTTP_FUNCTION_USE;
    int HTTPS_OR_HTTP_USE;
    int HTTP_SECURE_PORT;
    int HTTP_PORT;
};

// Cleared to zero at start, filled once by the main window's initialisation.
extern EnvRegRecord EnvRegConfig;
