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
    {"%1 device folders found: %2; choose one with Change..",
     "%1 Geräteordner gefunden: %2; einen mit Ändern.. wählen"},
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
    // The run's own messages, and the help of kestrel-update.
    {"Not enough free space on the medium for this update.\nNeeded: %1, free: %2.\n",
     "Nicht genug freier Platz auf dem Datenträger für dieses Update.\nBenötigt: %1, frei: "
     "%2.\n"},
    {"Too large for the medium's file system: %1\n",
     "Zu groß für das Dateisystem des Datenträgers: %1\n"},
    {"Go on anyway?", "Trotzdem fortfahren?"},
    {"Another update of this device folder is running:\n%1",
     "Ein anderes Update dieses Geräteordners läuft gerade:\n%1"},
    {"The map database holds %1, not the tables of this program.\nIt is left as it is; nothing "
     "was updated.",
     "Die Kartendatenbank enthält %1, nicht die Tabellen dieses Programms.\nSie bleibt "
     "unverändert; nichts wurde aktualisiert."},
    {"The medium was removed during the update; the update stopped:\n%1",
     "Der Datenträger wurde während des Updates entfernt; das Update wurde angehalten:\n%1"},
    {"Usage: kestrel-update [OPTIONS]", "Aufruf: kestrel-update [OPTIONEN]"},
    {"Opens the window that brings the data folder of a Kestrel device up to date from the "
     "update service.",
     "Öffnet das Fenster, das den Datenordner eines Kestrel-Geräts vom Update-Dienst auf den "
     "neuesten Stand bringt."},
    {"Options:", "Optionen:"},
    {"put SERIAL into the serial field", "SERIAL in das Feld der Seriennummer eintragen"},
    {"put DIR into the destination field (the device folder that holds \"maps\"; default: the "
     "\"Brenntal Kestrel\" folder with \"maps\" on a mounted medium when only one is found, "
     "none when several are, else \"Brenntal Kestrel\" on the first removable medium)",
     "DIR in das Feld des Zielpfads eintragen (der Geräteordner, der \"maps\" enthält; Vorgabe: "
     "der Ordner \"Brenntal Kestrel\" mit \"maps\" auf einem eingehängten Datenträger, wenn "
     "nur einer gefunden wird, keiner bei mehreren, sonst \"Brenntal Kestrel\" auf dem ersten "
     "Wechseldatenträger)"},
    {"Settings (each also read from the environment variable named):",
     "Einstellungen (jede auch aus der genannten Umgebungsvariable gelesen):"},
    {"Other options:", "Weitere Optionen:"},
    {"show this text", "diesen Text zeigen"},
    {"show the version", "die Version zeigen"},
    {"Qt takes its own settings from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR and the "
     "like), not from the command line.",
     "Qt nimmt seine eigenen Einstellungen aus der Umgebung (QT_QPA_PLATFORM, QT_SCALE_FACTOR "
     "und dergleichen), nicht von der Befehlszeile."},
    {"update service host name", "Rechnername des Update-Diensts"},
    {"update service HTTPS port", "HTTPS-Port des Update-Diensts"},
    {"update service HTTP port", "HTTP-Port des Update-Diensts"},
    {"data server host", "Rechner des Datenservers"},
    {"CA bundle trusted for TLS (empty: the system's)",
     "für TLS vertrauenswürdige CA-Zertifikate (leer: die des Systems)"},
    {"expected MD5 of W020N90.DEM", "erwartete MD5 von W020N90.DEM"},
    {"expected MD5 of W020N90.HDR", "erwartete MD5 von W020N90.HDR"},
    {"longest fetch of the product lookup, a document or the licence, all its attempts together "
     "(default 60)",
     "längste Dauer, die Produktabfrage, ein Dokument oder die Lizenz zu laden, alle Versuche "
     "zusammen (Vorgabe 60)"},
    {"most files fetched at once, 1 to 16 (default 6; 1: one after another)",
     "höchstens so viele Dateien gleichzeitig laden, 1 bis 16 (Vorgabe 6; 1: eine nach der "
     "anderen)"},
    // The command line's errors.
    {"unknown option '%1'", "unbekannte Option '%1'"},
    {"unexpected argument '%1'", "unerwartetes Argument '%1'"},
    {"option %1 needs a value", "Option %1 braucht einen Wert"},
    {"bad value for %1: %2", "ungültiger Wert für %1: %2"},
    {"Try '%1'.", "Mehr mit '%1'."},
    // The file bar's text during a transfer ("2.9 of 48.5 KiB, 1.2 KiB/s, 0:31 left").
    {"%1 of %2", "%1 von %2"},
    {"bytes", "Bytes"},
    {"stalled", "stockt"},
    {"%1 left", "noch %1"},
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
    {"%1 device folders found: %2; choose one with Change..",
     "%1 dossiers d'appareil trouvés : %2 ; choisissez-en un avec Modifier.."},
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
    // The run's own messages, and the help of kestrel-update.
    {"Not enough free space on the medium for this update.\nNeeded: %1, free: %2.\n",
     "Pas assez d'espace libre sur le support pour cette mise à jour.\nNécessaire : %1, "
     "libre : %2.\n"},
    {"Too large for the medium's file system: %1\n",
     "Trop grand pour le système de fichiers du support : %1\n"},
    {"Go on anyway?", "Continuer quand même ?"},
    {"Another update of this device folder is running:\n%1",
     "Une autre mise à jour de ce dossier d'appareil est en cours :\n%1"},
    {"The map database holds %1, not the tables of this program.\nIt is left as it is; nothing "
     "was updated.",
     "La base des cartes contient %1, et non les tables de ce programme.\nElle reste telle "
     "quelle ; rien n'a été mis à jour."},
    {"The medium was removed during the update; the update stopped:\n%1",
     "Le support a été retiré pendant la mise à jour ; la mise à jour s'est arrêtée :\n%1"},
    {"Usage: kestrel-update [OPTIONS]", "Utilisation : kestrel-update [OPTIONS]"},
    {"Opens the window that brings the data folder of a Kestrel device up to date from the "
     "update service.",
     "Ouvre la fenêtre qui met à jour le dossier de données d'un appareil Kestrel depuis le "
     "service de mise à jour."},
    {"Options:", "Options possibles :"},
    {"put SERIAL into the serial field", "mettre SERIAL dans le champ du numéro de série"},
    {"put DIR into the destination field (the device folder that holds \"maps\"; default: the "
     "\"Brenntal Kestrel\" folder with \"maps\" on a mounted medium when only one is found, "
     "none when several are, else \"Brenntal Kestrel\" on the first removable medium)",
     "mettre DIR dans le champ de destination (le dossier de l'appareil, celui qui contient "
     "\"maps\" ; par défaut : le dossier \"Brenntal Kestrel\" avec \"maps\" sur un support "
     "monté quand un seul est trouvé, aucun s'il y en a plusieurs, sinon \"Brenntal Kestrel\" "
     "sur le premier support amovible)"},
    {"Settings (each also read from the environment variable named):",
     "Réglages (chacun aussi lu dans la variable d'environnement indiquée) :"},
    {"Other options:", "Autres options :"},
    {"show this text", "afficher ce texte"},
    {"show the version", "afficher la version"},
    {"Qt takes its own settings from the environment (QT_QPA_PLATFORM, QT_SCALE_FACTOR and the "
     "like), not from the command line.",
     "Qt prend ses propres réglages dans l'environnement (QT_QPA_PLATFORM, QT_SCALE_FACTOR et "
     "autres), pas dans la ligne de commande."},
    {"update service host name", "nom d'hôte du service de mise à jour"},
    {"update service HTTPS port", "port HTTPS du service de mise à jour"},
    {"update service HTTP port", "port HTTP du service de mise à jour"},
    {"data server host", "hôte du serveur de données"},
    {"CA bundle trusted for TLS (empty: the system's)",
     "certificats d'autorité reconnus pour TLS (vide : ceux du système)"},
    {"expected MD5 of W020N90.DEM", "MD5 attendue de W020N90.DEM"},
    {"expected MD5 of W020N90.HDR", "MD5 attendue de W020N90.HDR"},
    {"longest fetch of the product lookup, a document or the licence, all its attempts together "
     "(default 60)",
     "durée maximale pour la recherche du produit, un document ou la licence, toutes tentatives "
     "comprises (60 par défaut)"},
    {"most files fetched at once, 1 to 16 (default 6; 1: one after another)",
     "nombre maximal de fichiers téléchargés en même temps, 1 à 16 (6 par défaut ; 1 : l'un "
     "après l'autre)"},
    // The command line's errors.
    {"unknown option '%1'", "option inconnue '%1'"},
    {"unexpected argument '%1'", "argument inattendu '%1'"},
    {"option %1 needs a value", "l'option %1 attend une valeur"},
    {"bad value for %1: %2", "valeur invalide pour %1 : %2"},
    {"Try '%1'.", "Essayez '%1'."},
    // The file bar's text during a transfer ("2.9 of 48.5 KiB, 1.2 KiB/s, 0:31 left").
    {"%1 of %2", "%1 sur %2"},
    {"bytes", "octets"},
    {"KiB", "Kio"},
    {"MiB", "Mio"},
    {"GiB", "Gio"},
    {"stalled", "bloqué"},
    {"%1 left", "reste %1"},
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
