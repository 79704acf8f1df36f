// The settings defaults written at start and the loading of the settings record EnvRegConfig from
// the INFO values of the settings store.
#pragma once

// Writes every default of INFO, INTEGRITY, DEVICEINFO1..3 and POSINFO where the value reads empty.
void CreateRegistryDefaults();
// Fills EnvRegConfig from INFO (EXEPATH, EXENM and LOG_MACADR are the start-up's and stay), logs it
// as CQXVelaBrokerDlg::GetEvnRegConfig, and sets the transaction unique number's prefix and counter.
void GetEvnRegConfig();
// The 16-character POS unique number sent while anti-cancel registration is off (INFO value
// DEFAULTPOSUNIQUENO, provisioned at installation). False, out untouched, when it is not exactly
// 16 characters.
bool GetDefaultPosUniqueNo(char* out16);
