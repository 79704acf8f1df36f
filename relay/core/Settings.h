// The settings defaults written at start and the loading of the settings record EnvRegConfig from
// the INFO values of the settings store.
#pragma once

#include <functional>

struct EnvRegRecord;

// Runs fn's settings-store writes as one write: the start-up writes some hundred defaults, and each
// commit of its own would wait for the disk. A batch inside a batch is part of the outer one.
void SettingsBatch(const std::function<void()>& fn);

// Writes every default of INFO, INTEGRITY, DEVICEINFO1..3 and POSINFO where the value reads empty,
// as one batch.
void CreateRegistryDefaults();
// Fills EnvRegConfig from INFO (EXEPATH, EXENM and LOG_MACADR are the start-up's and stay), logs it
// as CQXVelaBrokerDlg::GetEvnRegConfig, and sets the transaction unique number's prefix and counter.
void GetEvnRegConfig();
// Writes the 24 INFO values the settings dialog edits from the record, forced, in the order the
// installation's other programs know (SERVER_IP and LOG_LEVEL as text up to the field's end, the
// rest as DWORDs; -1 is stored as 0xFFFFFFFF). 1 when every value was written, 0 when any failed
// (the others are still tried); run it inside a store batch to get all or none.
int SetEnvRegConfig(const EnvRegRecord& record);
// Writes the shop's terminal id (SHOPTID, 10 characters) and name (SHOPNAME, 30 characters as
// given, blank-padded) of the record to INFO, forced, each only where asked, as one store batch:
// 1 when every value asked for was stored, 0 with none of them stored. The record is not changed.
int SetShopRegConfig(const EnvRegRecord& record, bool writeTid, bool writeName);
// The 16-character POS unique number sent while anti-cancel registration is off (INFO value
// DEFAULTPOSUNIQUENO, provisioned at installation). False, out untouched, when it is not exactly
// 16 characters.
bool GetDefaultPosUniqueNo(char* out16);
