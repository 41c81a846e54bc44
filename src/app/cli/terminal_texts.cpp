#include "app/cli/terminal_texts.h"

#include <cstring>
#include <vector>

#include "support/localize.h"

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
    // --- the help
    {"Usage", "Aufruf", "Utilisation"},
    {"Arguments", "Argumente", "Paramètres"},
    {"Commands", "Befehle", "Commandes"},
    {"Options", "Optionen", "Options possibles"},
    {"Brings the data folder of a Kestrel device up to date from the update service.",
     "Bringt den Datenordner eines Kestrel-Geräts vom Update-Dienst auf den neuesten Stand.",
     "Met à jour le dossier de données d'un appareil Kestrel depuis le service de mise à jour."},
    {"show this text", "diesen Text zeigen", "afficher ce texte"},
    {"show the version", "die Version zeigen", "afficher la version"},
    {"only what failed: nothing at all after a run without failures",
     "nur was fehlschlug: nichts nach einem Lauf ohne Fehler",
     "seulement ce qui a échoué : rien du tout après une exécution sans échec"},
    {"also the log's path and the path of each item",
     "auch den Pfad des Protokolls und den Pfad jeder Datei",
     "aussi le chemin du journal et celui de chaque fichier"},
    {"Global options (-q, -v and the settings) may stand before or after the command; see "
     "kestrel-update-cli --help.",
     "Globale Optionen (-q, -v und die Einstellungen) dürfen vor oder nach dem Befehl stehen; "
     "siehe kestrel-update-cli --help.",
     "Les options globales (-q, -v et les réglages) peuvent précéder ou suivre la commande ; "
     "voir kestrel-update-cli --help."},
    {"'kestrel-update-cli help COMMAND' or 'kestrel-update-cli COMMAND --help' shows a command's "
     "arguments and options.",
     "'kestrel-update-cli help BEFEHL' oder 'kestrel-update-cli BEFEHL --help' zeigt Argumente "
     "und Optionen eines Befehls.",
     "'kestrel-update-cli help COMMANDE' ou 'kestrel-update-cli COMMANDE --help' affiche les "
     "paramètres et options d'une commande."},
    {"Ctrl-C cancels a run; a second Ctrl-C ends at once (a partly fetched file stays beside its "
     "target and is resumed by the next run). SIGTERM and SIGHUP cancel a run as the first Ctrl-C "
     "does.",
     "Strg-C bricht einen Lauf ab; ein zweites Strg-C beendet sofort (eine teilweise geladene "
     "Datei bleibt neben ihrem Ziel und wird beim nächsten Lauf fortgesetzt). SIGTERM und SIGHUP "
     "brechen einen Lauf ab wie das erste Strg-C.",
     "Ctrl-C annule une exécution ; un second Ctrl-C arrête tout de suite (un fichier "
     "partiellement téléchargé reste à côté de sa cible et la prochaine exécution le reprend). "
     "SIGTERM et SIGHUP annulent une exécution comme le premier Ctrl-C."},
    {"The messages follow the language of LANGUAGE, LC_ALL, LC_MESSAGES or LANG (German, "
     "English or French).",
     "Die Meldungen folgen der Sprache von LANGUAGE, LC_ALL, LC_MESSAGES oder LANG (Deutsch, "
     "Englisch oder Französisch).",
     "Les messages suivent la langue de LANGUAGE, LC_ALL, LC_MESSAGES ou LANG (allemand, "
     "anglais ou français)."},
    {"Exit status: 0 done, 1 the run ended early or something failed (a message says what), 2 "
     "usage error or several device folders found without --dest, 130 cancelled by Ctrl-C, 143 "
     "by SIGTERM, 129 by SIGHUP.",
     "Exit-Status: 0 erledigt, 1 der Lauf endete vorzeitig oder etwas schlug fehl (eine Meldung "
     "sagt was), 2 Aufruffehler oder mehrere Geräteordner gefunden und kein --dest, 130 mit "
     "Strg-C abgebrochen, 143 durch SIGTERM, 129 durch SIGHUP.",
     "Code de sortie : 0 terminé, 1 l'exécution s'est arrêtée avant la fin ou quelque chose a "
     "échoué (un message dit quoi), 2 erreur d'utilisation ou plusieurs dossiers d'appareil "
     "trouvés sans --dest, 130 annulé par Ctrl-C, 143 par SIGTERM, 129 par SIGHUP."},
    {"Settings (each also read from the environment variable named)",
     "Einstellungen (jede auch aus der genannten Umgebungsvariablen gelesen)",
     "Réglages (chacun lu aussi dans la variable d'environnement indiquée)"},
    {"update service host name", "Rechnername des Update-Diensts",
     "nom d'hôte du service de mise à jour"},
    {"update service HTTPS port", "HTTPS-Port des Update-Diensts",
     "port HTTPS du service de mise à jour"},
    {"update service HTTP port", "HTTP-Port des Update-Diensts",
     "port HTTP du service de mise à jour"},
    {"data server host", "Rechner des Datenservers", "hôte du serveur de données"},
    {"CA bundle trusted for TLS (empty: the system's)",
     "für TLS vertrauenswürdige CA-Zertifikate (leer: die des Systems)",
     "certificats d'autorité reconnus pour TLS (vide : ceux du système)"},
    {"expected MD5 of W020N90.DEM", "erwartete MD5 von W020N90.DEM", "MD5 attendue de W020N90.DEM"},
    {"expected MD5 of W020N90.HDR", "erwartete MD5 von W020N90.HDR", "MD5 attendue de W020N90.HDR"},
    {"longest fetch of the product lookup, a document or the licence, all its attempts together "
     "(default 60)",
     "längste Dauer, die Produktabfrage, ein Dokument oder die Lizenz zu laden, alle Versuche "
     "zusammen (Vorgabe 60)",
     "durée maximale pour la recherche du produit, un document ou la licence, toutes tentatives "
     "comprises (60 par défaut)"},
    {"most files fetched at once, 1 to 16 (default 6; 1: one after another)",
     "höchstens so viele Dateien gleichzeitig laden, 1 bis 16 (Vorgabe 6; 1: eine nach der "
     "anderen)",
     "nombre maximal de fichiers téléchargés en même temps, 1 à 16 (6 par défaut ; 1 : l'un "
     "après l'autre)"},
    {"show the help of a command, or this text", "die Hilfe eines Befehls zeigen, oder diesen Text",
     "afficher l'aide d'une commande, ou ce texte"},
    {"the command", "der Befehl", "la commande"},
    {"the device folder, the one that holds \"maps\" (default: the \"Brenntal Kestrel\" folder "
     "with \"maps\" on a mounted medium when only one is found; see the devices command)",
     "der Geräteordner, der \"maps\" enthält (Vorgabe: der Ordner \"Brenntal Kestrel\" mit "
     "\"maps\" auf einem eingehängten Datenträger, wenn nur einer gefunden wird; siehe den Befehl "
     "devices)",
     "le dossier de l'appareil, celui qui contient \"maps\" (par défaut : le dossier \"Brenntal "
     "Kestrel\" avec \"maps\" sur un support monté quand un seul est trouvé ; voir la commande "
     "devices)"},
    {"fetch every file, also those that are up to date", "jede Datei laden, auch die aktuellen",
     "télécharger chaque fichier, même ceux qui sont à jour"},
    {"read every copy on the device for its digest, also those whose size, time and id still "
     "match what this program installed",
     "jede Kopie auf dem Gerät für ihre Prüfsumme lesen, auch die, deren Größe, Zeit und Kennung "
     "noch dem entsprechen, was dieses Programm installiert hat",
     "lire chaque copie de l'appareil pour sa somme de contrôle, même celles dont la taille, la "
     "date et l'identifiant correspondent encore à ce que ce programme a installé"},
    {"AIP Min. Scale : smallest chart reduction, 0.1 to 1.0 (stored; default: the stored value, "
     "first %1)",
     "AIP Min. Maßstab: kleinste Verkleinerung der Karten, 0.1 bis 1.0 (gespeichert; Vorgabe: "
     "der gespeicherte Wert, anfangs %1)",
     "Échelle min. AIP : plus forte réduction des cartes, 0.1 à 1.0 (enregistrée ; par défaut : "
     "la valeur enregistrée, d'abord %1)"},
    {"accept the product's licence without showing it; without it the licence is shown through "
     "$PAGER (or less) and asked for on a terminal, and refused when there is no terminal",
     "die Lizenz des Produkts annehmen, ohne sie zu zeigen; ohne diese Option wird die Lizenz "
     "mit $PAGER (oder less) gezeigt und am Terminal erfragt, ohne Terminal abgelehnt",
     "accepter la licence du produit sans l'afficher ; sans cette option la licence est affichée "
     "par $PAGER (ou less) et demandée sur un terminal, et refusée sans terminal"},
    {"go on when the medium looks too small for the files to fetch (without it the update stops "
     "before writing anything)",
     "weitermachen, wenn der Datenträger für die zu ladenden Dateien zu klein scheint (ohne "
     "diese Option hält das Update an, bevor etwas geschrieben wird)",
     "continuer quand le support semble trop petit pour les fichiers à télécharger (sans cette "
     "option la mise à jour s'arrête avant d'écrire quoi que ce soit)"},
    {"keep running and print each device folder as it appears or goes, until Ctrl-C (exit "
     "status 130)",
     "weiterlaufen und jeden Geräteordner melden, wenn er erscheint oder verschwindet, bis "
     "Strg-C (Exit-Status 130)",
     "continuer et afficher chaque dossier d'appareil qui apparaît ou disparaît, jusqu'à Ctrl-C "
     "(code de sortie 130)"},
    {"update the device folder for the map serial SERIAL",
     "den Geräteordner für die Kartenseriennummer SERIAL aktualisieren",
     "mettre à jour le dossier de l'appareil pour le numéro de série SERIAL"},
    {"the map serial", "die Kartenseriennummer", "le numéro de série de la carte"},
    {"One line per item on standard output: its status (OK, Up to date, Error, MD5 Error, "
     "Canceled, Revoked, Deleted, in the language of the messages) and name, with -v also its "
     "path (for a revocation or deletion the file it removes); messages, the summary at the end "
     "and, on a terminal, the progress bars on standard error.",
     "Eine Zeile je Datei auf der Standardausgabe: ihr Zustand (Geladen, Aktuell, Fehler, "
     "MD5-Fehler, Abgebrochen, Widerrufen, Gelöscht) und ihr Name, mit -v auch ihr Pfad (bei "
     "einem Widerruf oder einer Löschung die entfernte Datei); Meldungen, die Zusammenfassung am "
     "Ende und, an einem Terminal, die Fortschrittsbalken auf der Standardfehlerausgabe.",
     "Une ligne par fichier sur la sortie standard : son état (Installé, À jour, Erreur, Erreur "
     "MD5, Annulé, Révoqué, Supprimé) et son nom, avec -v aussi son chemin (pour une révocation "
     "ou une suppression le fichier retiré) ; les messages, le résumé final et, sur un terminal, "
     "les barres de progression sur la sortie d'erreur."},
    {"show what an update would do, writing nothing",
     "zeigen, was ein Update täte, ohne etwas zu schreiben",
     "montrer ce que ferait une mise à jour, sans rien écrire"},
    {"print a JSON object instead: \"records\" (name, path, action, reason, size) and the "
     "totals; actions and reasons are keys such as \"up_to_date\", \"fetch\", \"missing\", "
     "\"digest_differs\"",
     "stattdessen ein JSON-Objekt ausgeben: \"records\" (name, path, action, reason, size) und "
     "die Summen; Aktionen und Gründe sind Schlüssel wie \"up_to_date\", \"fetch\", "
     "\"missing\", \"digest_differs\"",
     "afficher plutôt un objet JSON : \"records\" (name, path, action, reason, size) et les "
     "totaux ; actions et raisons sont des clés comme \"up_to_date\", \"fetch\", \"missing\", "
     "\"digest_differs\""},
    {"Looks the product up, reads its documents and decides every record as an update would: up "
     "to date, fetch (and why), revoke, delete; then the totals and the space the fetches need. "
     "Shows no licence, records nothing in the map list and writes nothing to the device folder.",
     "Fragt das Produkt ab, liest seine Dokumente und entscheidet jeden Eintrag wie ein Update: "
     "aktuell, zu laden (und warum), zu widerrufen, zu löschen; dann die Summen und den Platz, "
     "den das Laden braucht. Zeigt keine Lizenz, trägt nichts in die Kartenliste ein und "
     "schreibt nichts in den Geräteordner.",
     "Recherche le produit, lit ses documents et décide de chaque entrée comme une mise à jour : "
     "à jour, à télécharger (et pourquoi), à révoquer, à supprimer ; puis les totaux et l'espace "
     "nécessaire. N'affiche aucune licence, n'inscrit rien dans la liste des cartes et n'écrit "
     "rien dans le dossier de l'appareil."},
    {"Exit status: 0 everything is up to date, 3 updates are available, 1 the check could not "
     "be made or an update would refuse a record (one outside the device folder or through a "
     "symbolic link, one that revokes or deletes something other than a file, or one naming an "
     "earlier record's file on a medium that ignores letter case), 2 several device folders "
     "found without --dest, 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.",
     "Exit-Status: 0 alles ist aktuell, 3 Updates sind verfügbar, 1 die Prüfung war nicht "
     "möglich oder ein Update würde einen Eintrag ablehnen (einen außerhalb des Geräteordners "
     "oder über einen symbolischen Link, einen, der etwas anderes als eine Datei widerruft oder "
     "löscht, oder einen, der auf einem Datenträger ohne Unterscheidung von Groß- und "
     "Kleinschreibung die Datei eines früheren Eintrags nennt), 2 mehrere Geräteordner gefunden "
     "und kein --dest, 130 Strg-C, 143 SIGTERM, 129 SIGHUP.",
     "Code de sortie : 0 tout est à jour, 3 des mises à jour sont disponibles, 1 la vérification "
     "n'a pas pu être faite ou une mise à jour refuserait une entrée (hors du dossier de "
     "l'appareil ou à travers un lien symbolique, qui révoque ou supprime autre chose qu'un "
     "fichier, ou qui nomme le fichier d'une entrée précédente sur un support qui ignore la "
     "casse), 2 plusieurs dossiers d'appareil trouvés sans --dest, 130 Ctrl-C, 143 SIGTERM, 129 "
     "SIGHUP."},
    {"report copies on the device that do not match",
     "Kopien auf dem Gerät melden, die nicht übereinstimmen",
     "signaler les copies de l'appareil qui ne correspondent pas"},
    {"print a JSON object instead: the mismatching \"records\" and the totals",
     "stattdessen ein JSON-Objekt ausgeben: die abweichenden \"records\" und die Summen",
     "afficher plutôt un objet JSON : les \"records\" qui diffèrent et les totaux"},
    {"Reads every listed copy on the device folder and reports those whose digest is not the "
     "listed one, which are missing or are not regular files, and records an update would "
     "refuse. A chart is judged by its time and, where this program recorded what it wrote "
     "(updates reduce charts on the medium), by the digest of those bytes. Writes nothing.",
     "Liest jede gelistete Kopie im Geräteordner und meldet die, deren Prüfsumme nicht die "
     "gelistete ist, die fehlen oder keine gewöhnlichen Dateien sind, und Einträge, die ein "
     "Update ablehnen würde. Eine Karte wird nach ihrer Zeit beurteilt und, wo dieses Programm "
     "festgehalten hat, was es schrieb (Updates verkleinern Karten auf dem Datenträger), nach "
     "der Prüfsumme dieser Bytes. Schreibt nichts.",
     "Lit chaque copie listée du dossier de l'appareil et signale celles dont la somme de "
     "contrôle n'est pas celle de la liste, qui manquent ou ne sont pas des fichiers ordinaires, "
     "et les entrées qu'une mise à jour refuserait. Une carte est jugée par sa date et, là où ce "
     "programme a noté ce qu'il a écrit (les mises à jour réduisent les cartes sur le support), "
     "par la somme de contrôle de ces octets. N'écrit rien."},
    {"Exit status: 0 every copy matches, 4 one does not, 1 the copies could not be checked, 2 "
     "several device folders found without --dest, 130 Ctrl-C, 143 SIGTERM, 129 SIGHUP.",
     "Exit-Status: 0 jede Kopie stimmt, 4 eine stimmt nicht, 1 die Kopien waren nicht prüfbar, "
     "2 mehrere Geräteordner gefunden und kein --dest, 130 Strg-C, 143 SIGTERM, 129 SIGHUP.",
     "Code de sortie : 0 chaque copie correspond, 4 une ne correspond pas, 1 les copies n'ont pas "
     "pu être vérifiées, 2 plusieurs dossiers d'appareil trouvés sans --dest, 130 Ctrl-C, 143 "
     "SIGTERM, 129 SIGHUP."},
    {"list the known serials: serial, name, last update",
     "die bekannten Seriennummern auflisten: Seriennummer, Name, letztes Update",
     "lister les numéros de série connus : numéro, nom, dernière mise à jour"},
    {"print a JSON array instead, one object per serial: {\"serial\", \"name\", \"last_update\"} "
     "(strings)",
     "stattdessen ein JSON-Array ausgeben, ein Objekt je Seriennummer: {\"serial\", \"name\", "
     "\"last_update\"} (Zeichenketten)",
     "afficher plutôt un tableau JSON, un objet par numéro de série : {\"serial\", \"name\", "
     "\"last_update\"} (chaînes)"},
    {"remove a serial from the list of known serials",
     "eine Seriennummer aus der Liste der bekannten entfernen",
     "retirer un numéro de série de la liste des numéros connus"},
    {"the map serial, as listed (letter case and blanks around it do not matter)",
     "die Kartenseriennummer wie gelistet (Groß- und Kleinschreibung und Leerzeichen außen herum "
     "zählen nicht)",
     "le numéro de série tel que listé (la casse et les blancs autour ne comptent pas)"},
    {"list the device folders (\"Brenntal Kestrel\" with \"maps\") on mounted media, with their "
     "free space",
     "die Geräteordner (\"Brenntal Kestrel\" mit \"maps\") auf eingehängten Datenträgern "
     "auflisten, mit ihrem freien Platz",
     "lister les dossiers d'appareil (\"Brenntal Kestrel\" avec \"maps\") sur les supports "
     "montés, avec leur espace libre"},
    {"print JSON instead: an array of objects {\"path\", \"mount_point\" (strings), "
     "\"removable\" (true or false), \"free_bytes\" (a number, null when unknown)}; with --watch "
     "one object per line with \"event\": \"appeared\" (and the fields above) or \"gone\" (and "
     "\"path\")",
     "stattdessen JSON ausgeben: ein Array von Objekten {\"path\", \"mount_point\" "
     "(Zeichenketten), \"removable\" (true oder false), \"free_bytes\" (eine Zahl, null wenn "
     "unbekannt)}; mit --watch ein Objekt je Zeile mit \"event\": \"appeared\" (und den Feldern "
     "oben) oder \"gone\" (und \"path\")",
     "afficher plutôt du JSON : un tableau d'objets {\"path\", \"mount_point\" (chaînes), "
     "\"removable\" (true ou false), \"free_bytes\" (un nombre, null s'il est inconnu)} ; avec "
     "--watch un objet par ligne avec \"event\" : \"appeared\" (et les champs ci-dessus) ou "
     "\"gone\" (et \"path\")"},
    {"Media are looked for on removable drives and under /media, /run/media and /mnt; a device "
     "folder found is the default destination of update, check and verify when it is the only "
     "one.",
     "Datenträger werden auf Wechsellaufwerken und unter /media, /run/media und /mnt gesucht; "
     "ein gefundener Geräteordner ist das vorgegebene Ziel von update, check und verify, wenn er "
     "der einzige ist.",
     "Les supports sont cherchés sur les lecteurs amovibles et sous /media, /run/media et /mnt ; "
     "un dossier d'appareil trouvé est la destination par défaut de update, check et verify "
     "quand il est le seul."},
    // --- the update
    {"print the run's events as JSON lines instead, one object a line with an \"event\" key "
     "(start, phase, document, licence, space, item_start, item_end, progress at most once a "
     "second, message) and a \"summary\" object last; actions, reasons and statuses are keys "
     "such as \"fetch\", \"missing\", \"ok\", \"error\", \"cancelled\"; times are ISO 8601 "
     "with the zone's offset; lines for a person go to standard error; with -q only failed "
     "items, messages and the summary",
     "stattdessen die Ereignisse des Laufs als JSON-Zeilen ausgeben, ein Objekt je Zeile mit "
     "einem Schlüssel \"event\" (start, phase, document, licence, space, item_start, item_end, "
     "progress höchstens einmal je Sekunde, message) und zuletzt ein Objekt \"summary\"; "
     "Aktionen, Gründe und Zustände sind Schlüssel wie \"fetch\", \"missing\", \"ok\", "
     "\"error\", \"cancelled\"; Zeiten in ISO 8601 mit der Abweichung der Zeitzone; Zeilen für "
     "Menschen gehen auf die Fehlerausgabe; mit -q nur fehlgeschlagene Dateien, Meldungen und "
     "die Zusammenfassung",
     "afficher plutôt les événements de la mise à jour en lignes JSON, un objet par ligne avec "
     "une clé \"event\" (start, phase, document, licence, space, item_start, item_end, progress "
     "au plus une fois par seconde, message) et un objet \"summary\" à la fin ; actions, "
     "raisons et états sont des clés comme \"fetch\", \"missing\", \"ok\", \"error\", "
     "\"cancelled\" ; heures en ISO 8601 avec le décalage du fuseau ; les lignes destinées aux "
     "personnes vont sur la sortie d'erreur ; avec -q seulement les fichiers en échec, les "
     "messages et le résumé"},
    // The labels of the two bars.
    {"File:", "Datei:", "Fichier:"},
    {"Total:", "Gesamt:", "Global:"},
    {"log file: %1", "Protokolldatei: %1", "fichier journal : %1"},
    {"Cancelling... (press Ctrl-C again to stop at once)",
     "Wird abgebrochen... (erneut Strg-C beendet sofort)",
     "Annulation... (Ctrl-C de nouveau pour arrêter tout de suite)"},
    {"Cancelled.", "Abgebrochen.", "Annulé."},
    {"%1 received; cancelling...", "%1 empfangen; wird abgebrochen...", "%1 reçu ; annulation..."},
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
    {"several device folders found; choose one with --dest DIR:",
     "mehrere Geräteordner gefunden; einen mit --dest DIR wählen:",
     "plusieurs dossiers d'appareil trouvés ; choisissez-en un avec --dest DIR :"},
    {"device folder: %1", "Geräteordner: %1", "dossier de l'appareil : %1"},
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
    {"no log was written", "kein Protokoll geschrieben", "aucun journal n'a été écrit"},
    {"the log could not be written to %1: %2",
     "das Protokoll konnte nicht nach %1 geschrieben werden: %2",
     "le journal n'a pas pu être écrit dans %1 : %2"},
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
