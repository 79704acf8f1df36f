// The settings dialog's device slots: the port lists, the working records shown in the slots'
// controls, the probe of a chosen port, the sign-pad role and the automatic search.
#include "relay/operator/ConfigDlg.h"

#include "platform/Cp949.h"
#include "platform/CpLiteral.h"
#include "platform/SerialPortList.h"
#include "relay/devices/PortSearchDlg.h"
#include "relay/operator/PasswordInputDlg.h"
#include "shared/ui/StdMessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <cstring>
#include <string>
#include <vector>

namespace {

constexpr int kBlankBaud = 38400;

// A record the dialog makes for a port: every byte a blank, then the port, 38400 baud and no
// sign-pad role. Its state words hold blanks: the save decides what they become.
DeviceSlot BlankDeviceRecord(int port)
{
    DeviceSlot record;
    std::memset(&record, ' ', sizeof record);
    record.Port = port;
    record.BaudRate = kBlankBaud;
    record.MainPad = 0;
    return record;
}

// The entry with every "COM" removed, read as a decimal number (0 when nothing is left).
int PortNumberOf(const QString& entry)
{
    QString rest = entry;
    rest.remove(QStringLiteral("COM"));
    bool ok = false;
    const int port = rest.trimmed().toInt(&ok, 10);
    return ok && port > 0 ? port : 0;
}

QString ModelText(const DeviceSlot& record)
{
    const std::string_view certNo(record.ReaderInfo + kReaderCertNoOffset, 16);
    const QString stored = qx::Cp949ToQString(certNo);
    if (record.ReaderInfo[kReaderCertifiedOffset] == 'C')
        return stored;
    if (stored.trimmed().isEmpty())
        return QStringLiteral("서명패드");
    return stored;
}

} // namespace

void CConfigDlg::FillPortLists()
{
    const std::vector<std::string> names = qx::EnumSerialPortNames();
    for (QComboBox* list : m_cbPort) {
        list->clear();
        list->addItem(QStringLiteral("미사용"));
        for (const std::string& name : names)
            list->addItem(QString::fromStdString(name));
        SetDropDownHeight(list, list->count());
    }
}

void CConfigDlg::ShowEmptySlot(int slot)
{
    const int i = slot - 1;
    m_editModel[i]->clear();
    for (QCheckBox* box : {m_chkIc[i], m_chkNfc[i], m_chkQr[i], m_chkSign[i], m_chkMainPad[i]}) {
        box->setChecked(false);
        box->setEnabled(false);
    }
}

void CConfigDlg::ShowSlotRecord(int slot, const DeviceSlot& record)
{
    const int i = slot - 1;
    DeviceInfo device;
    device.LoadFromRecord(record);
    m_editModel[i]->setText(ModelText(record));
    const struct
    {
        QCheckBox* box;
        int mark;
    } marks[] = {{m_chkIc[i], device.HasIc}, {m_chkNfc[i], device.HasNfc}, {m_chkQr[i], device.HasQr},
                 {m_chkSign[i], device.HasSign}};
    for (const auto& m : marks) {
        m.box->setChecked(m.mark != 0);
        m.box->setEnabled(m.mark != 0);
    }
    m_chkMainPad[i]->setEnabled(device.HasSign != 0);
}

void CConfigDlg::ShowDeviceSlots()
{
    std::memcpy(m_DeviceSlot, DeviceSlots, sizeof m_DeviceSlot);
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        const int i = slot - 1;
        DeviceInfo device;
        if (device.Load(slot) != 1) {
            m_cbPort[i]->setCurrentIndex(0);
            ShowEmptySlot(slot);
            continue;
        }
        m_cbPort[i]->setCurrentIndex(
            m_cbPort[i]->findText(QStringLiteral("COM%1").arg(device.Port), Qt::MatchFixedString));
        ShowSlotRecord(slot, m_DeviceSlot[i]);
        m_chkMainPad[i]->setChecked(device.IsMainPad != 0);
    }
}

void CConfigDlg::SetDeviceSlot(int slot, DeviceSlot record)
{
    if (slot < 1 || slot > kDeviceSlotCount)
        return;
    const int i = slot - 1;
    m_DeviceSlot[i] = record;
    const QString name = QStringLiteral("COM%1").arg(record.Port);
    int at = m_cbPort[i]->findText(name, Qt::MatchFixedString);
    if (at < 0) {
        for (QComboBox* list : m_cbPort) {
            list->addItem(name);
            SetDropDownHeight(list, list->count());
        }
        at = m_cbPort[i]->count() - 1;
    }
    m_cbPort[i]->setCurrentIndex(at);
    ShowSlotRecord(slot, record);
    m_chkMainPad[i]->setChecked(false);
}

void CConfigDlg::ChooseMainPad()
{
    int pad = 0;
    // a dedicated sign pad (configured, sign mark, not certified) before any other device with
    // the sign mark
    for (int slot = 1; slot <= kDeviceSlotCount && pad == 0; ++slot) {
        DeviceInfo device;
        if (m_chkSign[slot - 1]->isChecked() && device.LoadFromRecord(m_DeviceSlot[slot - 1]) == 1 &&
            device.HasSign && !device.IsCertified)
            pad = slot;
    }
    for (int slot = 1; slot <= kDeviceSlotCount && pad == 0; ++slot) {
        if (m_chkSign[slot - 1]->isChecked())
            pad = slot;
    }
    if (pad == 0)
        return;
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot)
        m_chkMainPad[slot - 1]->setChecked(slot == pad);
}

void CConfigDlg::OnCbnSelchangePort(int slot)
{
    const int i = slot - 1;
    const QString text = m_cbPort[i]->currentText().trimmed();
    if (text.isEmpty())
        return;
    DeviceSlot record = BlankDeviceRecord(0);
    if (text == QStringLiteral("미사용")) {
        ShowEmptySlot(slot);
        m_DeviceSlot[i] = record;
        return;
    }
    record.Port = PortNumberOf(text);
    // the probe needs no search: a search dialog that is never shown
    const CPortSearchDlg probe(this);
    if (probe.CheckPortDevice(record.ReaderInfo, record.Port) == 1) {
        SetDeviceSlot(slot, record);
        ChooseMainPad();
        return;
    }
    CStdMessageBox::Show("장치 검색 실패!!"_cp.view(), MB_OK, this);
    // what the list shows is what a save writes: the slot is empty now, as "미사용" makes it
    m_cbPort[i]->setCurrentIndex(0);
    ShowEmptySlot(slot);
    m_DeviceSlot[i] = BlankDeviceRecord(0);
}

void CConfigDlg::OnCbnSelchangePort1()
{
    OnCbnSelchangePort(1);
}
void CConfigDlg::OnCbnSelchangePort2()
{
    OnCbnSelchangePort(2);
}
void CConfigDlg::OnCbnSelchangePort3()
{
    OnCbnSelchangePort(3);
}

void CConfigDlg::OnBnClickedMainPad(int slot)
{
    // at most one slot is the sign pad; unchecking leaves none
    if (!m_chkMainPad[slot - 1]->isChecked())
        return;
    for (int other = 1; other <= kDeviceSlotCount; ++other) {
        if (other != slot)
            m_chkMainPad[other - 1]->setChecked(false);
    }
}

void CConfigDlg::OnBnClickedMainPad1()
{
    OnBnClickedMainPad(1);
}
void CConfigDlg::OnBnClickedMainPad2()
{
    OnBnClickedMainPad(2);
}
void CConfigDlg::OnBnClickedMainPad3()
{
    OnBnClickedMainPad(3);
}

void CConfigDlg::OnBnClickedAutoSearch()
{
    CPortSearchDlg search(this);
    if (search.DoModal() != IDOK)
        return;
    const std::vector<DeviceSlot>& found = search.FoundDevices();
    for (int slot = 1; slot <= kDeviceSlotCount; ++slot) {
        const int i = slot - 1;
        if (i < static_cast<int>(found.size())) {
            SetDeviceSlot(slot, found[static_cast<size_t>(i)]);
            continue;
        }
        m_cbPort[i]->setCurrentIndex(0);
        ShowEmptySlot(slot);
        m_DeviceSlot[i] = BlankDeviceRecord(0);
    }
    ChooseMainPad();
}

void CConfigDlg::OnBnClickedAntiCancel()
{
    // the box changes only after today's settings password; each success flips it once
    CPasswordInputDlg password(this);
    if (password.DoModal() == IDOK)
        m_chkAntiCancel->setChecked(!m_chkAntiCancel->isChecked());
}
