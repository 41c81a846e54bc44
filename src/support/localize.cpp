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
    // The window's other texts: its labels, the file list's status words and
    // the messages that would otherwise stay English.
    {"Name", "Bezeichnung"},
    {"Status", "Zustand"},
    {"File:", "Datei:"},
    {"Total:", "Gesamt:"},
    {"Files", "Dateien"},
    {"AIP Min. Scale :", "AIP Min. Maßstab:"},
    {"Force Update All", "Alles neu laden"},
    {"Up to date", "Aktuell"},
    {"Loading..", "Lädt.."},
    {"Checksum..", "Prüfsumme.."},
    {"OK", "Geladen"},
    {"Error", "Fehler"},
    {"MD5 Error", "MD5-Fehler"},
    {"Canceled", "Abgebrochen"},
    {"Local MD5 Error", "Lokaler MD5-Fehler"},
    {"Remote MD5 Error", "Entfernter MD5-Fehler"},
    {"Connection failed", "Verbindung fehlgeschlagen"},
    {"Bad response\n", "Ungültige Antwort\n"},
    {"Error: Cannot write to destination Path !",
     "Fehler: In den Zielpfad kann nicht geschrieben werden!"},
    {"Download Error: ", "Download-Fehler: "},
    {"Unknown map serial", "Unbekannte Kartenseriennummer"},
    {"The medium may now be removed.", "Der Datenträger kann jetzt entfernt werden."},
    {"AIP Min. Scale : please enter a number.", "AIP Min. Maßstab: bitte eine Zahl eingeben."},
    {"AIP Min. Scale : please enter a number between 0.1 and 1.0.",
     "AIP Min. Maßstab: bitte eine Zahl zwischen 0.1 und 1.0 eingeben."},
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
    // The line break had lost its backslash ("destination  nChoisissez"); the
    // wording stays as it was.
    {"Bad destination directory\nChoose the Kestrel Directory (normally 'Brenntal Kestrel')",
     "Bad directoire de destination\nChoisissez l'directoire Kestrel (normalement 'Brenntal "
     "Kestrel')"},
    // How a run ended when it did not end well, and a serial never updated whole.
    {"Download cancelled", "Téléchargement annulé"},
    {"Download finished with errors", "Téléchargement terminé avec des erreurs"},
    {"never", "jamais"},
    // The window's other texts: its labels, the file list's status words and
    // the messages that would otherwise stay English.
    {"Name", "Nom"},
    {"Status", "État"},
    {"File:", "Fichier:"},
    {"Total:", "Global:"},
    {"Files", "Fichiers"},
    {"AIP Min. Scale :", "Échelle min. AIP:"},
    {"Force Update All", "Tout retélécharger"},
    {"Up to date", "À jour"},
    {"Loading..", "Chargement.."},
    {"Checksum..", "Contrôle.."},
    {"OK", "Installé"},
    {"Error", "Erreur"},
    {"MD5 Error", "Erreur MD5"},
    {"Canceled", "Annulé"},
    {"Local MD5 Error", "Erreur MD5 locale"},
    {"Remote MD5 Error", "Erreur MD5 distante"},
    {"Connection failed", "Échec de la connexion"},
    {"Bad response\n", "Réponse invalide\n"},
    {"Error: Cannot write to destination Path !",
     "Erreur : impossible d'écrire dans le chemin de destination !"},
    {"Download Error: ", "Erreur de téléchargement : "},
    {"Unknown map serial", "Numéro de série de carte inconnu"},
    {"The medium may now be removed.", "Le support peut maintenant être retiré."},
    {"AIP Min. Scale : please enter a number.", "Échelle min. AIP : veuillez saisir un nombre."},
    {"AIP Min. Scale : please enter a number between 0.1 and 1.0.",
     "Échelle min. AIP : veuillez saisir un nombre entre 0.1 et 1.0."},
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
