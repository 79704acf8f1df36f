// The program's own images: one row per resource id with how it is drawn, its size and its role.
// The image generator draws every row into "<id>.png" at build time and the files are embedded
// into the window-control library; a new dialog adds its rows here and nothing else.
#pragma once

namespace qx::res {

enum class Look {
    Panel,           // dialog background: light panel, coloured title band, footer strip
    PrimaryButton,   // blue button face; the caption is drawn by the control
    SecondaryButton, // grey button face
    BandPanel,       // dialog background: light panel under a coloured title band, no footer strip
    CloseButton,     // small "X" for the title band
    InfoIcon,        // blue circle with "i"
    QuestionIcon,    // amber circle with "?"
    ErrorIcon,       // red circle with a cross
    ProgramIcon,     // tray and window icon
    IcCardInsert,    // payment means: a hand inserting a chip card into a reader's slot
    MsCardSwipe,     // payment means: a card swiped through a stripe reader
    NfcTap,          // payment means: a phone tapped, with contactless waves
    QrShow,          // payment means: a phone showing a QR code and a barcode to a scanner
    SignPanel,       // dialog background: light panel under a narrow title band (the signature screens)
};

struct ImageSpec
{
    int id;
    Look look;
    bool pressed; // the pressed face of a button
    int width;
    int height;
    const char* role;
};

// Panel proportions, shared by the generator and the dialogs that place controls on a panel.
constexpr int PanelBandHeight(int height)
{
    return height * 17 / 100;
}
// The signature screens' band ends above their first prompt line.
constexpr int SignPanelBandHeight(int height)
{
    return height / 10;
}
constexpr int PanelFooterTop(int height)
{
    return height - height * 28 / 100;
}

// clang-format off
inline constexpr ImageSpec kImages[] = {
    // message box, size class 0 (300 x 208)
    {196, Look::Panel,           false, 300, 208, "message box background, class 0"},
    {194, Look::PrimaryButton,   false, 100,  32, "message box OK, class 0"},
    {195, Look::PrimaryButton,   true,  100,  32, "message box OK pressed, class 0"},
    {192, Look::SecondaryButton, false, 100,  32, "message box cancel, class 0"},
    {193, Look::SecondaryButton, true,  100,  32, "message box cancel pressed, class 0"},
    {139, Look::CloseButton,     false,  16,  16, "close, class 0 (message box, sign-pad request)"},
    {140, Look::CloseButton,     true,   16,  16, "close pressed, class 0 (message box, sign-pad request)"},
    {265, Look::InfoIcon,        false,  30,  30, "message box icon kind 1, class 0"},
    {264, Look::QuestionIcon,    false,  30,  30, "message box icon kind 2, class 0"},
    {263, Look::ErrorIcon,       false,  30,  30, "message box icon other kinds, class 0"},
    // message box, size class 1 (500 x 316)
    {292, Look::Panel,           false, 500, 316, "message box background, class 1"},
    {299, Look::PrimaryButton,   false, 166,  48, "message box OK, class 1"},
    {300, Look::PrimaryButton,   true,  166,  48, "message box OK pressed, class 1"},
    {297, Look::SecondaryButton, false, 166,  48, "message box cancel, class 1"},
    {298, Look::SecondaryButton, true,  166,  48, "message box cancel pressed, class 1"},
    {308, Look::CloseButton,     false,  24,  24, "close, class 1 (message box, sign-pad request)"},
    {309, Look::CloseButton,     true,   24,  24, "close pressed, class 1 (message box, sign-pad request)"},
    {296, Look::InfoIcon,        false,  50,  50, "message box icon kind 1, class 1"},
    {294, Look::QuestionIcon,    false,  50,  50, "message box icon kind 2, class 1"},
    {293, Look::ErrorIcon,       false,  50,  50, "message box icon other kinds, class 1"},
    // message box, size class 2 (600 x 416)
    {221, Look::Panel,           false, 600, 416, "message box background, class 2"},
    {224, Look::PrimaryButton,   false, 200,  64, "message box OK, class 2"},
    {225, Look::PrimaryButton,   true,  200,  64, "message box OK pressed, class 2"},
    {222, Look::SecondaryButton, false, 200,  64, "message box cancel, class 2"},
    {223, Look::SecondaryButton, true,  200,  64, "message box cancel pressed, class 2"},
    {217, Look::CloseButton,     false,  32,  32, "close, class 2 (message box, sign-pad request)"},
    {218, Look::CloseButton,     true,   32,  32, "close pressed, class 2 (message box, sign-pad request)"},
    {268, Look::InfoIcon,        false,  60,  60, "message box icon kind 1, class 2"},
    {267, Look::QuestionIcon,    false,  60,  60, "message box icon kind 2, class 2"},
    {266, Look::ErrorIcon,       false,  60,  60, "message box icon other kinds, class 2"},
    // message box, size class 3 (800 x 554)
    {445, Look::Panel,           false, 800, 554, "message box background, class 3"},
    {448, Look::PrimaryButton,   false, 266,  84, "message box OK, class 3"},
    {449, Look::PrimaryButton,   true,  266,  84, "message box OK pressed, class 3"},
    {446, Look::SecondaryButton, false, 266,  84, "message box cancel, class 3"},
    {447, Look::SecondaryButton, true,  266,  84, "message box cancel pressed, class 3"},
    {435, Look::CloseButton,     false,  42,  42, "close, class 3 (message box, sign-pad request)"},
    {436, Look::CloseButton,     true,   42,  42, "close pressed, class 3 (message box, sign-pad request)"},
    {544, Look::InfoIcon,        false,  80,  80, "message box icon kind 1, class 3"},
    {451, Look::QuestionIcon,    false,  80,  80, "message box icon kind 2, class 3"},
    {450, Look::ErrorIcon,       false,  80,  80, "message box icon other kinds, class 3"},
    // sign-pad request dialog, by screen class: backgrounds and the exit ("종료") pairs; its close
    // pairs are the message box's
    {214, Look::BandPanel,       false, 300, 180, "sign-pad request background, class 0"},
    {182, Look::PrimaryButton,   false, 150,  30, "sign-pad request exit, class 0"},
    {183, Look::PrimaryButton,   true,  150,  30, "sign-pad request exit pressed, class 0"},
    {304, Look::BandPanel,       false, 500, 260, "sign-pad request background, class 1"},
    {302, Look::PrimaryButton,   false, 250,  50, "sign-pad request exit, class 1"},
    {303, Look::PrimaryButton,   true,  250,  50, "sign-pad request exit pressed, class 1"},
    {215, Look::BandPanel,       false, 600, 360, "sign-pad request background, class 2"},
    {230, Look::PrimaryButton,   false, 300,  60, "sign-pad request exit, class 2"},
    {231, Look::PrimaryButton,   true,  300,  60, "sign-pad request exit pressed, class 2"},
    {444, Look::BandPanel,       false, 800, 480, "sign-pad request background, class 3"},
    {432, Look::PrimaryButton,   false, 400,  80, "sign-pad request exit, class 3"},
    {433, Look::PrimaryButton,   true,  400,  80, "sign-pad request exit pressed, class 3"},
    // signature on the pad and on screen, by screen class: backgrounds, the confirm ("서명확인")
    // and exit ("종료") pairs; their close pairs are the message box's
    {148, Look::SignPanel,       false, 300, 316, "signature background, class 0"},
    {149, Look::PrimaryButton,   false, 150,  30, "signature confirm, class 0"},
    {150, Look::PrimaryButton,   true,  150,  30, "signature confirm pressed, class 0"},
    {176, Look::SecondaryButton, false,  80,  30, "signature exit, class 0"},
    {177, Look::SecondaryButton, true,   80,  30, "signature exit pressed, class 0"},
    {305, Look::SignPanel,       false, 500, 530, "signature background, class 1"},
    {306, Look::PrimaryButton,   false, 250,  50, "signature confirm, class 1"},
    {307, Look::PrimaryButton,   true,  250,  50, "signature confirm pressed, class 1"},
    {343, Look::SecondaryButton, false, 134,  54, "signature exit, class 1"},
    {344, Look::SecondaryButton, true,  134,  54, "signature exit pressed, class 1"},
    {216, Look::SignPanel,       false, 600, 632, "signature background, class 2"},
    {219, Look::PrimaryButton,   false, 300,  60, "signature confirm, class 2"},
    {220, Look::PrimaryButton,   true,  300,  60, "signature confirm pressed, class 2"},
    {259, Look::SecondaryButton, false, 160,  60, "signature exit, class 2"},
    {260, Look::SecondaryButton, true,  160,  60, "signature exit pressed, class 2"},
    {434, Look::SignPanel,       false, 800, 842, "signature background, class 3"},
    {437, Look::PrimaryButton,   false, 400,  80, "signature confirm, class 3"},
    {438, Look::PrimaryButton,   true,  400,  80, "signature confirm pressed, class 3"},
    {540, Look::SecondaryButton, false, 214,  80, "signature exit, class 3"},
    {541, Look::SecondaryButton, true,  214,  80, "signature exit pressed, class 3"},
    // updater window: background and the stop "X" pair
    {134, Look::BandPanel,       false, 300, 208, "updater background"},
    {135, Look::CloseButton,     false,  16,  16, "updater stop"},
    {136, Look::CloseButton,     true,   16,  16, "updater stop pressed"},
    // program
    {131, Look::ProgramIcon,     false,  32,  32, "program icon (tray and windows)"},
    // payment means of the card screens, drawn at the largest picture size and scaled down
    {553, Look::IcCardInsert,    false, 250, 250, "payment means: IC card"},
    {554, Look::MsCardSwipe,     false, 250, 250, "payment means: MS card"},
    {555, Look::NfcTap,          false, 250, 250, "payment means: NFC"},
    {556, Look::QrShow,          false, 250, 250, "payment means: QR code or barcode"},
};
// clang-format on

constexpr const ImageSpec* FindImage(int id)
{
    for (const ImageSpec& spec : kImages) {
        if (spec.id == id)
            return &spec;
    }
    return nullptr;
}

} // namespace qx::res
