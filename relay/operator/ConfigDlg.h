// The settings dialog: every setting of the settings record, the three device slots with their
// ports, models and marks, the sign-pad role, the password-guarded anti-cancel switch, and the save
// that writes it all to the settings store and then to the live records. Opened from the tray;
// while it is open nothing outside it changes.
#pragma once

#include "platform/Dialog.h"
#include "relay/core/DeviceSlot.h"

#include <QWidget>

#include <array>

class CMFCButtonEx;
class QCheckBox;
class QComboBox;
class QGroupBox;
class QLineEdit;
class QRadioButton;
struct OperatorDialogArgs;

class CConfigDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 141;

    // Control ids (also the controls' object names).
    static constexpr int IDC_SERVER_IP = 1020;
    static constexpr int IDC_SERVER_PORT = 1021;
    static constexpr int IDC_PORT[kDeviceSlotCount] = {1060, 1061, 1072};
    static constexpr int IDC_MODEL[kDeviceSlotCount] = {1062, 1067, 1073};
    static constexpr int IDC_MAINPAD[kDeviceSlotCount] = {1078, 1079, 1080};
    static constexpr int IDC_IC[kDeviceSlotCount] = {1063, 1068, 1074};
    static constexpr int IDC_NFC[kDeviceSlotCount] = {1064, 1069, 1075};
    static constexpr int IDC_QR[kDeviceSlotCount] = {1065, 1070, 1076};
    static constexpr int IDC_SIGN[kDeviceSlotCount] = {1066, 1071, 1077};
    static constexpr int IDC_LOG_SAVE = 1035;
    static constexpr int IDC_LOG_LEVEL = 1032;
    static constexpr int IDC_SCREEN = 1031;
    static constexpr int IDC_CARD_WAIT = 1036;
    static constexpr int IDC_KEY_EVENT = 1009;
    static constexpr int IDC_EMV_CHECK = 1010;
    static constexpr int IDC_SOLO_PAYMENT = 1011;
    static constexpr int IDC_LABEL_CHECK = 1016;
    static constexpr int IDC_ANTI_CANCEL = 1018;
    static constexpr int IDC_EASY_IC_ADD = 1019;
    static constexpr int IDC_UPDATE_NOTICE = 1015;
    static constexpr int IDC_AUTO_UPDATE = 1017;
    static constexpr int IDC_DISP_TIME = 1034;
    static constexpr int IDC_DAEMON_RESTART = 1014;
    static constexpr int IDC_DLL_MULTI = 1013;
    static constexpr int IDC_DLL_FOCUS = 1012;
    static constexpr int IDC_DAEMON_FOCUS = 1022;
    static constexpr int IDC_SIGN_PATH = 1058;
    static constexpr int IDC_SIGN_PATH_TEXT = 1059;
    static constexpr int IDC_HTTP_USE = 1023;
    static constexpr int IDC_HTTPS = 1097;
    static constexpr int IDC_HTTP = 1098;
    static constexpr int IDC_HTTPS_PORT = 1082;
    static constexpr int IDC_HTTP_PORT = 1081;
    static constexpr int IDC_AUTO_SEARCH = 1033;
    static constexpr int IDC_SAVE = 1029;

    explicit CConfigDlg(QWidget* parent = nullptr);
    ~CConfigDlg() override;

    // Write the live device slots (DEVICEINFO1..3) and the live settings record (INFO); they use no
    // member, so a dialog that is never shown serves.
    static void SetDevRegConfig();
    static void SetEnvRegConfig();

    // The control of an id, nullptr for an unknown id.
    QWidget* Control(int id) const;
    template <class T> T* ControlAs(int id) const { return qobject_cast<T*>(Control(id)); }

    // The working copy of slot 1..3 (what a save writes).
    const DeviceSlot& WorkingSlot(int slot) const { return m_DeviceSlot[slot - 1]; }
    // The HTTP connection kind as data exchange last left it (0 https, 1 http, -1 none).
    int HttpKind() const { return m_nHttpKind; }

    // ---- contents and loading ----
    void InitControls();
    void LoadEnvConfig();
    // Sizes a drop-down list to show n entries at once.
    void SetDropDownHeight(QComboBox* list, int n);
    // Data exchange of the HTTP connection kind: true from the controls, false towards them.
    void UpdateData(bool fromControls);

    // ---- device slots ----
    void FillPortLists();
    void ShowDeviceSlots();
    void SetDeviceSlot(int slot, DeviceSlot record);
    void ChooseMainPad();

    // ---- the save's checks: 1 passed, 0 not ----
    int IsAnyDeviceSet() const;
    int HasNoDuplicatePort() const;
    int HasCertifiedReader() const;

    // ---- handlers ----
    void OnBnClickedSave();
    void OnBnClickedAutoSearch();
    void OnBnClickedUpdateNotice();
    void OnBnClickedSignPath();
    void OnBnClickedHttpUse();
    void OnBnClickedAntiCancel();
    void OnCbnSelchangePort1();
    void OnCbnSelchangePort2();
    void OnCbnSelchangePort3();
    void OnBnClickedMainPad1();
    void OnBnClickedMainPad2();
    void OnBnClickedMainPad3();

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;
    // A click of a button control arrives here first (after the box changed its own state); true
    // when it was handled.
    bool OnCommand(int id);

private:
    void CreateControls();
    void ConnectCommands();
    // Port handlers of slot 1..3 share one body.
    void OnCbnSelchangePort(int slot);
    void OnBnClickedMainPad(int slot);
    // The slot's model box, capability boxes and sign-pad box set for an empty slot.
    void ShowEmptySlot(int slot);
    // The record's model text and marks shown in slot 1..3's controls.
    void ShowSlotRecord(int slot, const DeviceSlot& record);

    QLineEdit* m_editServerIp = nullptr;
    QLineEdit* m_editServerPort = nullptr;
    std::array<QComboBox*, kDeviceSlotCount> m_cbPort{};
    std::array<QLineEdit*, kDeviceSlotCount> m_editModel{};
    std::array<QCheckBox*, kDeviceSlotCount> m_chkMainPad{};
    std::array<QCheckBox*, kDeviceSlotCount> m_chkIc{};
    std::array<QCheckBox*, kDeviceSlotCount> m_chkNfc{};
    std::array<QCheckBox*, kDeviceSlotCount> m_chkQr{};
    std::array<QCheckBox*, kDeviceSlotCount> m_chkSign{};
    QComboBox* m_cbLogSave = nullptr;
    QComboBox* m_cbLogLevel = nullptr;
    QComboBox* m_cbScreen = nullptr;
    QComboBox* m_cbCardWait = nullptr;
    QComboBox* m_cbDispTime = nullptr;
    QCheckBox* m_chkKeyEvent = nullptr;
    QCheckBox* m_chkEmvCheck = nullptr;
    QCheckBox* m_chkSoloPayment = nullptr;
    QCheckBox* m_chkLabelCheck = nullptr;
    QCheckBox* m_chkAntiCancel = nullptr;
    QCheckBox* m_chkEasyIcAdd = nullptr;
    QCheckBox* m_chkUpdateNotice = nullptr;
    QCheckBox* m_chkAutoUpdate = nullptr;
    QCheckBox* m_chkDaemonRestart = nullptr;
    QCheckBox* m_chkDllMulti = nullptr;
    QCheckBox* m_chkDllFocus = nullptr;
    QCheckBox* m_chkDaemonFocus = nullptr;
    QCheckBox* m_chkSignPath = nullptr;
    QLineEdit* m_editSignPath = nullptr;
    QCheckBox* m_chkHttpUse = nullptr;
    QRadioButton* m_rdoHttps = nullptr;
    QRadioButton* m_rdoHttp = nullptr;
    QLineEdit* m_editHttpsPort = nullptr;
    QLineEdit* m_editHttpPort = nullptr;
    CMFCButtonEx* m_btnAutoSearch = nullptr;
    CMFCButtonEx* m_btnSave = nullptr;

    // The working copy of the three device slots; the live slots change only in a save.
    DeviceSlot m_DeviceSlot[kDeviceSlotCount];
    // Bound to the radio pair 1097/1098.
    int m_nHttpKind = 0;
};

// The seam's runner: the dialog's modal result.
int RunConfigDialog(QWidget* parent, OperatorDialogArgs& args);
