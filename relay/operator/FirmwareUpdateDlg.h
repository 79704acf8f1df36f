// The reader firmware update: lists the configured readers and starts the firmware starter
// QX_ReaderFlash for the one the operator picks, with its serial port and baud rate.
#pragma once

#include "platform/Dialog.h"

#include <QString>

#include <string>

class CMFCButtonEx;
class QTableWidget;
class QWidget;
struct OperatorDialogArgs;

class CFirmwareUpdateDlg : public CDialog
{
public:
    static constexpr int kTemplateId = 117;

    // Control ids (also the controls' object names).
    static constexpr int IDC_LIST = 1088;
    static constexpr int IDC_UPDATE = 1089;

    // List columns.
    static constexpr int kColModel = 0;
    static constexpr int kColPort = 1;
    static constexpr int kColBaud = 2;

    // The firmware starter in the installation folder.
    static constexpr const char* kStarterFile = "QX_ReaderFlash";

    explicit CFirmwareUpdateDlg(QWidget* parent = nullptr);
    ~CFirmwareUpdateDlg() override;

    QTableWidget* List() const { return m_pList; }
    CMFCButtonEx* UpdateButton() const { return m_pButton; }
    bool IsStartRunning() const { return m_bRunning != 0; }
    int RowCount() const;
    QString RowText(int row, int column) const;

    void InitLayout();
    void UpdateButtonLook(bool enabled);
    void OnBnClickedUpdate();
    // Starts the starter for the row's reader (wParam: the row).
    LRESULT OnDlgJobUpdate(WPARAM wParam, LPARAM lParam);

    // The starter's command-line text: "VELA;<version>;<port>;<baud>;".
    static std::string MakeStarterCommandText(const std::string& version, const QString& portText,
                                              const QString& baudText);

protected:
    BOOL OnInitDialog() override;
    bool PreTranslateKey(const QKeyEvent& key) override;

private:
    void LoadRows();
    // The start attempt is over: the button can be used again.
    void EndStart();

    int m_bRunning = 0;
    QTableWidget* m_pList = nullptr;
    CMFCButtonEx* m_pButton = nullptr;
};

// The seam's runner (OperatorDialog::FirmwareUpdate): the modal result.
int RunFirmwareUpdateDialog(QWidget* parent, OperatorDialogArgs& args);
