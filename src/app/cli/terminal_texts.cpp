#include "app/cli/terminal_texts.h"

#include <cstring>
#include <vector>

#include "ui/localize.h"

namespace {

constexpr CTerminalTextPair kTexts[] = {
    // --- the command line
    {"no command given", "kein Befehl angegeben", "aucune commande donnée"},
    {"unknown command '%1'", "unbekannter Befehl '%1'", "commande inconnue '%1'"},
    {"unknown option '%1'", "unbekannte Option '%1'", "option inconnue '%1'"},
    {"Did you mean '%1'?", "Meinten Sie '%1'?", "Vouliez-vous dire '%1' ?"},
    {"Try '%1'.", "Mehr mit '%1'.", "Essayez '%1'."},
    {"%1 is an option of %2", "%1 ist eine Option von %2", "%1 est une option de %2"},
    {"%1 takes no argument '%2'", "%1 nimmt kein Argument '%2'",
     "%1 n'accepte pas l'argument '%2'"},
    {"%1 needs a %2", "%1: %2 fehlt", "%1 : %2 manquant"},
    {"option %1 needs a value", "Option %1 braucht einen Wert", "l'option %1 attend une valeur"},
    {"bad value for %1: %2", "ungültiger Wert für %1: %2", "valeur invalide pour %1 : %2"},
    {"--dest needs a folder", "--dest braucht einen Ordner", "--dest attend un dossier"},
    {"--min-scale: '%1' is not a number", "--min-scale: '%1' ist keine Zahl",
     "--min-scale : '%1' n'est pas un nombre"},
    {"--min-scale: %1 lies outside 0.1 to 1.0", "--min-scale: %1 liegt nicht zwischen 0.1 und 1.0",
     "--min-scale : %1 n'est pas entre 0.1 et 1.0"},
    // --- the update
    {"log file: %1", "Protokolldatei: %1", "fichier journal : %1"},
    {"Cancelling... (press Ctrl-C again to stop at once)",
     "Wird abgebrochen... (erneut Strg-C beendet sofort)",
     "Annulation... (Ctrl-C de nouveau pour arrêter tout de suite)"},
    {"Cancelled.", "Abgebrochen.", "Annulé."},
    {"--ignore-space: going on.", "--ignore-space: es geht weiter.",
     "--ignore-space : on continue."},
    {"Stopped; nothing was written. --ignore-space goes on anyway.",
     "Angehalten; nichts wurde geschrieben. Mit --ignore-space geht es trotzdem weiter.",
     "Arrêté ; rien n'a été écrit. --ignore-space continue quand même."},
    {"%1 is no device folder (it holds no \"maps\"); name the device folder with --dest DIR "
     "(kestrel-update-cli devices lists those found)",
     "%1 ist kein Geräteordner (er enthält kein \"maps\"); den Geräteordner mit --dest DIR "
     "angeben (kestrel-update-cli devices listet die gefundenen)",
     "%1 n'est pas un dossier d'appareil (il ne contient pas \"maps\") ; indiquez le dossier de "
     "l'appareil avec --dest DIR (kestrel-update-cli devices liste ceux trouvés)"},
    {"%1: '%2'; type the map serial as it is printed on the device or its packaging",
     "%1: '%2'; die Kartenseriennummer so eingeben, wie sie auf dem Gerät oder seiner Verpackung "
     "steht",
     "%1 : '%2' ; saisissez le numéro de série de la carte tel qu'il est imprimé sur l'appareil "
     "ou son emballage"},
    {"Fetched %1 file(s), %2 in %3 (%4); %5 failed.",
     "%1 Datei(en) geladen, %2 in %3 (%4); %5 fehlgeschlagen.",
     "%1 fichier(s) téléchargé(s), %2 en %3 (%4) ; %5 en échec."},
    {"It is safe to remove the medium.", "Der Datenträger kann jetzt sicher entfernt werden.",
     "Le support peut être retiré sans risque."},
    {"the product lookup went to %1 port %2 (--service-host, --service-https-port)",
     "die Produktabfrage ging an %1 Port %2 (--service-host, --service-https-port)",
     "la recherche du produit s'est adressée à %1 port %2 (--service-host, --service-https-port)"},
    // --- why a run could not start or write
    {"the product lookup went to %1 port %2 (--service-host, --service-https-port): %3",
     "die Produktabfrage ging an %1 Port %2 (--service-host, --service-https-port): %3",
     "la recherche du produit s'est adressée à %1 port %2 (--service-host, "
     "--service-https-port) : %3"},
    {"the certificate of %1 is not trusted (%2); --ca-file names the one to trust",
     "dem Zertifikat von %1 wird nicht vertraut (%2); --ca-file nennt das vertrauenswürdige",
     "le certificat de %1 n'est pas reconnu (%2) ; --ca-file désigne celui à reconnaître"},
    {"the certificate of %1 is made out to another name (%2)",
     "das Zertifikat von %1 ist auf einen anderen Namen ausgestellt (%2)",
     "le certificat de %1 est établi pour un autre nom (%2)"},
    {"the certificate of %1 has expired (%2)", "das Zertifikat von %1 ist abgelaufen (%2)",
     "le certificat de %1 a expiré (%2)"},
    {"the name %1 could not be resolved (--service-host names the service)",
     "der Name %1 konnte nicht aufgelöst werden (--service-host nennt den Dienst)",
     "le nom %1 n'a pas pu être résolu (--service-host désigne le service)"},
    {"no device folder found on a mounted medium; name it with --dest DIR (kestrel-update-cli "
     "devices lists those found)",
     "kein Geräteordner auf einem eingehängten Datenträger gefunden; mit --dest DIR angeben "
     "(kestrel-update-cli devices listet die gefundenen)",
     "aucun dossier d'appareil trouvé sur un support monté ; indiquez-le avec --dest DIR "
     "(kestrel-update-cli devices liste ceux trouvés)"},
    {"the map database %1 was left as it is; move it aside to start a new one",
     "die Kartendatenbank %1 blieb unverändert; zum Neuanfang beiseite legen",
     "la base des cartes %1 est restée telle quelle ; déplacez-la pour en commencer une "
     "nouvelle"},
    {"the medium refused a write: %1", "der Datenträger verweigerte das Schreiben: %1",
     "le support a refusé une écriture : %1"},
    {"the run ended early; %1", "der Lauf endete vorzeitig; %1",
     "la mise à jour s'est arrêtée avant la fin ; %1"},
    {"update-info document not read: %1", "Update-Info-Dokument nicht gelesen: %1",
     "document update-info non lu : %1"},
    {"%1 record(s) an update would refuse (marked \"refused\")",
     "%1 Eintrag/Einträge würde ein Update ablehnen (mit \"refused\" markiert)",
     "%1 enregistrement(s) qu'une mise à jour refuserait (marqués « refused »)"},
    {"%1 file(s) could not be installed", "%1 Datei(en) konnten nicht installiert werden",
     "%1 fichier(s) n'ont pas pu être installés"},
    {"the map database could not record the serial",
     "die Kartendatenbank konnte die Seriennummer nicht speichern",
     "la base des cartes n'a pas pu enregistrer le numéro de série"},
    {"the map database could not be read back",
     "die Kartendatenbank konnte nicht zurückgelesen werden",
     "la base des cartes n'a pas pu être relue"},
    {"the update is incomplete; %1", "das Update ist unvollständig; %1",
     "la mise à jour est incomplète ; %1"},
    {"the log has the details: %1", "Einzelheiten im Protokoll: %1",
     "le journal donne les détails : %1"},
    // --- the file lines: the statuses the window's list does not show
    {"Revoked", "Widerrufen", "Révoqué"},
    {"Deleted", "Gelöscht", "Supprimé"},
    // --- check and verify
    {"fetch", "zu laden", "à télécharger"},
    {"up to date", "aktuell", "à jour"},
    {"revoke", "zu widerrufen", "à révoquer"},
    {"revoked", "widerrufen", "révoqué"},
    {"delete", "zu löschen", "à supprimer"},
    {"deleted", "gelöscht", "supprimé"},
    {"missing", "fehlt", "absent"},
    {"forced", "erzwungen", "forcé"},
    {"digest differs", "Prüfsumme weicht ab", "somme de contrôle différente"},
    {"cannot be verified", "nicht prüfbar", "invérifiable"},
    {"older than listed", "älter als gelistet", "plus ancien que la liste"},
    {"not a regular file", "keine gewöhnliche Datei", "pas un fichier ordinaire"},
    {"refused", "abgelehnt", "refusé"},
    {", %1 refused", ", %1 abgelehnt", ", %1 refusées"},
    {"%1 records: %2 to fetch (%3), %4 up to date, %5 to revoke, %6 to delete, %7 revoked or "
     "deleted before",
     "%1 Einträge: %2 zu laden (%3), %4 aktuell, %5 zu widerrufen, %6 zu löschen, %7 schon "
     "früher widerrufen oder gelöscht",
     "%1 entrées : %2 à télécharger (%3), %4 à jour, %5 à révoquer, %6 à supprimer, %7 déjà "
     "révoquées ou supprimées"},
    {"space needed: %1, free: %2", "benötigter Platz: %1, frei: %2",
     "espace nécessaire : %1, libre : %2"},
    {"unknown", "unbekannt", "inconnu"},
    {"too large for the medium's file system: %1",
     "zu groß für das Dateisystem des Datenträgers: %1",
     "trop grand pour le système de fichiers du support : %1"},
    // --- the licence
    {"%1: accepted (--accept-licence)", "%1: angenommen (--accept-licence)",
     "%1 : accepté (--accept-licence)"},
    {"licence not accepted; use --accept-licence",
     "Lizenz nicht angenommen; --accept-licence nimmt sie an",
     "licence non acceptée ; utilisez --accept-licence"},
    {"Accept the licence? [y/N] ", "Lizenz annehmen? [j/N] ", "Accepter la licence ? [o/N] "},
    {"licence not accepted", "Lizenz nicht angenommen", "licence non acceptée"},
    // --- the bars
    {"%1 of %2", "%1 von %2", "%1 sur %2"},
    {"%1 left", "noch %1", "reste %1"},
    {"stalled", "stockt", "bloqué"},
    {"documents %1 of %2", "Dokument %1 von %2", "document %1 sur %2"},
    {"licence", "Lizenz", "contrat de licence"},
    // --- the map list
    {"cannot read the map database in %1; %2", "die Kartendatenbank in %1 ist nicht lesbar; %2",
     "impossible de lire la base des cartes dans %1 ; %2"},
    {"no map with serial '%1' in the list", "keine Karte mit der Seriennummer '%1' in der Liste",
     "aucune carte avec le numéro de série '%1' dans la liste"},
    {"%1 deleted from the map list", "%1 aus der Kartenliste gelöscht",
     "%1 supprimé de la liste des cartes"},
    {"could not delete %1; %2", "%1 konnte nicht gelöscht werden; %2",
     "impossible de supprimer %1 ; %2"},
    // --- the devices
    {"Free", "Frei", "Libre"},
    {"Device folder", "Geräteordner", "Dossier de l'appareil"},
    {"no device folder found: no mounted medium holds \"Brenntal Kestrel\" with \"maps\"",
     "kein Geräteordner gefunden: kein eingehängter Datenträger enthält \"Brenntal Kestrel\" mit "
     "\"maps\"",
     "aucun dossier d'appareil trouvé : aucun support monté ne contient \"Brenntal Kestrel\" avec "
     "\"maps\""},
    {"watching for device folders; Ctrl-C ends", "warte auf Geräteordner; Strg-C beendet",
     "surveillance des dossiers d'appareil ; Ctrl-C pour finir"},
    {"appeared: %1 (%2 free)", "erschienen: %1 (%2 frei)", "apparu : %1 (%2 libres)"},
    {"gone: %1", "entfernt: %1", "retiré : %1"},
};

}  // namespace

std::span<const CTerminalTextPair> TerminalTextPairs() { return kTexts; }

const char* TerminalText(const char* key) {
    if (key == nullptr || (g_UiLanguage != 7 && g_UiLanguage != 12)) return key;
    for (const CTerminalTextPair& pair : kTexts) {
        if (std::strcmp(pair.pszKey, key) == 0)
            return g_UiLanguage == 7 ? pair.pszGerman : pair.pszFrench;
    }
    return key;
}

std::string FormatTerminalText(const char* key, std::initializer_list<std::string> args) {
    const std::vector<std::string> values(args);
    const std::string strText = TerminalText(key);
    std::string strOut;
    for (std::size_t i = 0; i < strText.size(); ++i) {
        const char c = i + 1 < strText.size() ? strText[i + 1] : '\0';
        if (strText[i] == '%' && c >= '1' && c <= '9' &&
            static_cast<std::size_t>(c - '1') < values.size()) {
            strOut += values[static_cast<std::size_t>(c - '1')];
            ++i;
        } else {
            strOut += strText[i];
        }
    }
    return strOut;
}
