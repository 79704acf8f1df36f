// The automatic search for the card devices on the PC's serial ports: probes each port with the
// hidden reader dialog (initialisation, then the reader information) and returns up to three
// device-slot records for the settings dialog. CheckPortDevice is the probe of one port; it uses
// no member, so it also serves on an object that is never shown.
#pragma once

#include "platform/Dialog.h"
#include "relay/core/DeviceSlot.h"

#include <QString>

#include <string>
#include <vector>

class CMFCButtonEx;
class QLabel;
class QLineEdit;

class CPortSearchDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 360;
    // Posted by the search button: the search runs after the click has been handled.
    static constexpr UINT WM_DLG_JOB_RUN = WM_USER + 1;
    static constexpr int kMaxDevices = kDeviceSlotCount;
    static constexpr int kProbeBaud = 38400;

    explicit CPortSearchDlg(QWidget* parent = nullptr);
    ~CPortSearchDlg() override;

    // The probe of one port: 1 when a device there answered the initialisation, with the record
    // (103 bytes, blank-filled by the caller) holding the reader's information completed as a
    // stored slot's, or the sign-pad letters when only the initialisation was answered; 0 and the
    // record unchanged when nothing answered or the port does not open.
    int CheckPortDevice(char* readerInfo, int port) const;

    // The port names ("COM3") into the port list, in COM-number order.
    void EnumSerialPorts();

    // The result after IDOK: the devices found by the last search, first found first.
    const std::vector<DeviceSlot>& FoundDevices() const { return m_found; }
    const std::vector<std::string>& PortNames() const { return m_portNames; }
    bool IsSearching() const { return m_bSearching != 0; }

    // The controls, for the owner's tests.
    CMFCButtonEx* SearchButton() const { return m_pSearch; }
    CMFCButtonEx* OkButton() const { return m_pOk; }
    QString PortText(int device) const;  // device 1..3
    QString ModelText(int device) const; // device 1..3
    QString MessageText() const;

protected:
    BOOL OnInitDialog() override;
    void OnOK() override;
    void OnCancel() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void InitControls();
    void OnBnClickedAutoSearch();
    void OnBnClickedOk();
    LRESULT OnDlgJobSearch(WPARAM w, LPARAM l);
    void SetMessage(const QString& text);
    void SetButtonLook(CMFCButtonEx* button, bool active);
    void ShowFound();

    CMFCButtonEx* m_pSearch = nullptr;
    CMFCButtonEx* m_pOk = nullptr;
    QLineEdit* m_pPort[kMaxDevices] = {};
    QLineEdit* m_pModel[kMaxDevices] = {};
    QLabel* m_pMessage = nullptr;

    std::vector<std::string> m_portNames;
    std::vector<DeviceSlot> m_found;
    int m_bSearching = 0;
    // A result asked for while the search runs: it ends the dialog when the search returns.
    int m_nPendingResult = 0;
};
