// page_config_ocr.cpp - the OCR page: the language mask and the spelling
// switch in the registry.
#include "config_ui/page_config_ocr.h"

#include "config_ui/ocr_languages.h"
#include "config_ui/page_config_load.h"
#include "helpers/registry_c.h"
#include "platform/registry/registry.h"
#include "platform/ui/data_exchange.h"

namespace {

constexpr int kImage = 1090;

// ReadMask - "ocr_languages" when it holds exactly 16 bytes.
bool ReadMask(OcrLanguageMask &mask)
{
    HKEY key = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, CPageConfigOCR::kConfigKey, 0, KEY_READ, &key) != 0)
        return false;
    BYTE bytes[kOcrMaskBytes + 1] = {};
    DWORD type = 0, size = sizeof bytes;
    LONG rc = RegQueryValueExA(key, "ocr_languages", nullptr, &type, bytes, &size);
    RegCloseKey(key);
    if (rc != 0 || type != REG_BINARY || size != kOcrMaskBytes)
        return false;
    mask = LanguageMaskFromBytes(bytes);
    return true;
}

// KeyMissing - the configuration key does not exist (as opposed to one
// that exists and cannot be opened).
bool KeyMissing()
{
    HKEY key = nullptr;
    LONG rc = RegOpenKeyExA(HKEY_LOCAL_MACHINE, CPageConfigOCR::kConfigKey, 0, KEY_READ, &key);
    if (rc == 0)
        RegCloseKey(key);
    return rc == ERROR_FILE_NOT_FOUND;
}

}  // namespace

CPageConfigOCR::CPageConfigOCR() : CPropertyPage(IDD)
{
    On(kLanguagesButton, BN_CLICKED, [this] { OnLanguages(); });
}

void CPageConfigOCR::DoDataExchange(CDataExchange *dx)
{
    CPropertyPage::DoDataExchange(dx);
    DDX_Check(dx, kSpelling, m_spelling);
    DDX_Control(dx, kImage, m_image);
}

BOOL CPageConfigOCR::OnInitDialog()
{
    m_spelling = 0;
    m_mask = OcrLanguageMask{};
    velthlps::registry_c key;
    bool opened = key.open(kConfigKey, velthlps::registry_c::accessRead, static_cast<const char *>(nullptr));
    if (opened) {
        DWORD spelling = 0;
        if (key.readdword("ocr_language_spelling", &spelling))
            m_spelling = spelling ? 1 : 0;
        if (!ReadMask(m_mask)) {
            DWORD languageSet = 0;
            m_mask = MaskFromLanguageSet(key.readdword("ocr_language_set", &languageSet) ? languageSet : 0);
        }
    } else if (KeyMissing()) {
        m_mask = MaskFromLanguageSet(0);
    }
    writable_ = opened || KeyMissing();
    BOOL result = CPropertyPage::OnInitDialog();
    ShowLanguageNames();
    return result;
}

void CPageConfigOCR::OnLanguages()
{
    COcrLanguages dialog(m_mask, this);
    dialog.DoModal();
    ShowLanguageNames();
}

void CPageConfigOCR::ShowLanguageNames()
{
    std::string names;
    for (int bit = 0; bit < kOcrLanguageCount; ++bit)
        if (LanguageMaskBit(m_mask, bit))
            names += (names.empty() ? "" : ", ") + UiLoadString(LanguageNameString(bit));
    SetDlgItemText(kLanguageNames, names);
}

/*
 * OnApply - the two values written (the key created when it was missing)
 * unless the key existed but could not be read on opening. A write that
 * fails is reported and keeps the sheet open.
 */
BOOL CPageConfigOCR::OnApply()
{
    if (!UpdateData(TRUE))
        return FALSE;
    if (writable_) {
        velthlps::registry_c key;
        auto bytes = LanguageMaskToBytes(m_mask);
        if (!key.open(kConfigKey, velthlps::registry_c::accessWrite, static_cast<const char *>(nullptr)) ||
            !key.writedword("ocr_language_spelling", m_spelling ? 1 : 0) ||
            !key.writebinary("ocr_languages", bytes.data(), static_cast<int>(bytes.size()))) {
            WarnConfigNotSaved(this, "OCR", kLocalServer);
            return FALSE;
        }
    }
    return CPropertyPage::OnApply();
}
