#include "support/localize.h"

#include <cstring>

int g_UiLanguage = 0;
std::string g_LangCode;

namespace {

struct CTextPair {
    const char* pszKey;
    const char* pszText;
};

// Each table ends with a pair without a key.
constexpr CTextPair kGerman[] = {
    {"Date", "Datum"},
    {"Path", "Pfad"},
    {"Serial", "Seriennr."},
    {"Last Update Download", "Letzter Update Download"},
    {"Licence contract", "Lizenzvereinbarung"},
    {"Download finished", "Download beendet"},
    {"Exit", "Beenden"},
    {"Select Path to Kestrel Folder:", "Pfad zum Kestrel Verzeichnis wählen:"},
    {"Delete Item", "Eintrag löschen ?"},
    {"Map Download", "Kartendownload"},
    {"Add new map serial:", "Seriennummer hinzufügen:"},
    {"Select map for update:", "Karte zum Update auswählen:"},
    {"Dest Path:", "Zielpfad:"},
    {"Start Download", "Download starten"},
    {"Cancel", "Abbruch"},
    {"Change..", "Ändern.."},
    {"Kestrel Map Update", "Kestrel Vidozedodezi V1.11"},
    {"Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal Kestrel')",
     "Falsches Zielverzeichnis. Bitte Kestrel Verzeichnis auswählen.\n(normal 'Brenntal "
     "Kestrel' auf dem Kestrel Datenträger)"},
    // How a run ended when it did not end well, and a serial never updated whole.
    {"Download cancelled", "Download abgebrochen"},
    {"Download finished with errors", "Download mit Fehlern beendet"},
    {"never", "nie"},
    {nullptr, nullptr},
};

constexpr CTextPair kEnglish[] = {
    {nullptr, nullptr},
};

constexpr CTextPair kFrench[] = {
    {"Date", "Date"},
    {"Path", "Chemin"},
    {"Serial", "Numéro de série"},
    {"Last Update Download", "Dernière mise à jour"},
    {"Licence contract", "Contrat de licence"},
    {"Download finished", "Téléchargement terminé"},
    {"Exit", "Quitter"},
    {"Select Path to Kestrel Folder:", "Sélectionnez Chemin vers le dossier Kestrel:"},
    {"Delete Item", "Supprimer l'entrée ?"},
    {"Map Download", "Télécharger cartes"},
    {"Add new map serial:", "Ajouter le numéro de série:"},
    {"Select map for update:", "Sélectionner carte pour mise à jour:"},
    {"Dest Path:", "Destination:"},
    {"Start Download", "Démarrer"},
    {"Cancel", "Annuler"},
    {"Change..", "Modifier.."},
    {"Kestrel Map Update", "Télécharger cartes pour Kestrel V1.11"},
    // The French text really reads "destination  nChoisissez": no line break.
    {"Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal Kestrel')",
     "Bad directoire de destination  nChoisissez l'directoire Kestrel (normalement 'Brenntal "
     "Kestrel')"},
    // How a run ended when it did not end well, and a serial never updated whole.
    {"Download cancelled", "Téléchargement annulé"},
    {"Download finished with errors", "Téléchargement terminé avec des erreurs"},
    {"never", "jamais"},
    {nullptr, nullptr},
};

const CTextPair* TableFor(int nLanguage) {
    switch (nLanguage) {
        case 7:
            return kGerman;
        case 9:
            return kEnglish;
        case 12:
            return kFrench;
        default:
            return nullptr;
    }
}

}  // namespace

void SetUiLanguage(int nLanguage) {
    // Only the primary language matters: the low eight bits of an identifier.
    g_UiLanguage = nLanguage & 0xFF;
    g_LangCode = g_UiLanguage == 7 ? "DE" : g_UiLanguage == 12 ? "FR" : "EN";
}

const char* LocalizeText(const char* key) {
    const CTextPair* pTable = TableFor(g_UiLanguage);
    if (pTable == nullptr || key == nullptr) return key;
    for (const CTextPair* pPair = pTable; pPair->pszKey != nullptr; ++pPair) {
        if (std::strcmp(pPair->pszKey, key) == 0) return pPair->pszText;
    }
    return key;
}
