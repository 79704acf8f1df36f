// The settings dialog's device slots: the port lists, the working records shown in the slots'
// controls, the probe of a chosen port, the sign-pad role and the automatic search.
#include "relay/operator/ConfigDlg.h"

#include "platform/Cp949.h"
#include "platform/SerialPortList.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

#include <cstring>
#include <string>

namespace {

constexpr int kBlankBaud = 38400;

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

void CConfigDlg::ChooseMainPad() {}

void CConfigDlg::OnCbnSelchangePort(int slot)
{
    // a blank record of the chosen port; the probe is still to come
    DeviceSlot record;
    std::memset(&record, ' ', sizeof record);
    record.Port = 0;
    record.BaudRate = kBlankBaud;
    record.MainPad = 0;
    (void)slot;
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
    (void)slot;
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

void CConfigDlg::OnBnClickedAutoSearch() {}

void CConfigDlg::OnBnClickedAntiCancel() {}
