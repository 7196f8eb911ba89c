<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="de_DE">
<context>
    <name>CliText</name>
    <message>
        <source>%1 was not written: %2</source>
        <translation>%1 wurde nicht geschrieben: %2</translation>
    </message>
    <message>
        <source>the levels could not be put back: %1</source>
        <translation>die Pegel konnten nicht zurückgesetzt werden: %1</translation>
    </message>
    <message>
        <source>Another Ondrix is running (a window or a send); nothing sent.</source>
        <translation>Ein anderes Ondrix läuft (ein Fenster oder ein Senden); nichts gesendet.</translation>
    </message>
    <message>
        <source>waiting...</source>
        <translation>warte...</translation>
    </message>
    <message>
        <source>programming attenuation...</source>
        <translation>programmiere Dämpfung...</translation>
    </message>
    <message>
        <source>pause...</source>
        <translation>Pause...</translation>
    </message>
    <message>
        <source>programming PTT drop-out time...</source>
        <translation>programmiere Abfallzeit...</translation>
    </message>
    <message>
        <source>done - checked at the output</source>
        <translation>fertig – am Ausgang geprüft</translation>
    </message>
    <message>
        <source>done - not checked</source>
        <translation>fertig – nicht geprüft</translation>
    </message>
    <message>
        <source>%1:%2 left</source>
        <translation>noch %1:%2</translation>
    </message>
    <message>
        <source>attenuation %1</source>
        <translation>Dämpfung %1</translation>
    </message>
    <message>
        <source>PTT drop-out time %1</source>
        <translation>PTT-Abfallzeit %1</translation>
    </message>
    <message>
        <source>Sent %1 on %2: heard whole at the output.</source>
        <translation>%1 auf %2 gesendet: am Ausgang ganz gehört.</translation>
    </message>
    <message>
        <source>Sent %1 on %2, but not checked at the output.</source>
        <translation>%1 auf %2 gesendet, aber am Ausgang nicht geprüft.</translation>
    </message>
    <message>
        <source>Sent %1 on %2, but not checked at the output (%3).</source>
        <translation>%1 auf %2 gesendet, aber am Ausgang nicht geprüft (%3).</translation>
    </message>
    <message>
        <source>the output&apos;s monitor could not be recorded</source>
        <translation>der Monitor des Ausgangs ließ sich nicht aufnehmen</translation>
    </message>
    <message>
        <source>the recording of the monitor stopped or lost part of the pattern</source>
        <translation>die Aufnahme des Monitors brach ab oder verlor einen Teil des Musters</translation>
    </message>
    <message>
        <source>the recording of the monitor began after the first tone had begun</source>
        <translation>die Aufnahme des Monitors begann erst nach dem Beginn des ersten Tons</translation>
    </message>
    <message>
        <source>the device behind the virtual output could not be found</source>
        <translation>das Gerät hinter dem virtuellen Ausgang ließ sich nicht finden</translation>
    </message>
    <message>
        <source>the output&apos;s monitor is muted</source>
        <translation>der Monitor des Ausgangs ist stummgeschaltet</translation>
    </message>
    <message>
        <source>the output&apos;s monitor is turned down too far to judge</source>
        <translation>der Monitor des Ausgangs ist zu leise eingestellt</translation>
    </message>
    <message>
        <source>Sending %1 on %2 failed: the output did not play it as sent. Send again.</source>
        <translation>Senden von %1 auf %2 fehlgeschlagen: die Tonausgabe hat es nicht so gespielt, wie es gesendet wurde. Bitte erneut senden.</translation>
    </message>
    <message>
        <source>Nothing sent: no sound output or sound server to play on.</source>
        <translation>Nichts gesendet: keine Tonausgabe und kein Soundserver zum Abspielen.</translation>
    </message>
    <message>
        <source>Stopped: %1 not sent whole; the levels are back.</source>
        <translation>Abgebrochen: %1 nicht ganz gesendet; die Pegel sind zurückgesetzt.</translation>
    </message>
    <message>
        <source>Sending %1 failed.</source>
        <translation>Senden von %1 fehlgeschlagen.</translation>
    </message>
    <message>
        <source>Try &quot;ondrix send --help&quot; or &quot;ondrix export --help&quot;.</source>
        <translation>Siehe „ondrix send --help“ oder „ondrix export --help“.</translation>
    </message>
    <message>
        <source>Sends the patterns for the given steps, attenuation first, exactly as &quot;senden&quot; in the window does: it waits 5.5 s, holds the output&apos;s level while it plays, checks what the output played and puts the levels back. Needs no display.</source>
        <translation>Sendet die Muster für die angegebenen Stufen, die Dämpfung zuerst, genau wie „senden“ im Fenster: wartet 5,5 s, hält den Pegel der Tonausgabe, solange es spielt, prüft, was die Ausgabe gespielt hat, und setzt die Pegel zurück. Braucht keine Anzeige.</translation>
    </message>
    <message>
        <source>Writes the whole sound of a click of &quot;senden&quot; with the given steps, waits included, to a WAV file, sample for sample as the window plays it. An existing file is never replaced unless --force is given.</source>
        <translation>Schreibt den ganzen Klang eines Klicks auf „senden“ mit den angegebenen Stufen, Wartezeiten eingeschlossen, in eine WAV-Datei, Abtastwert für Abtastwert, wie das Fenster ihn spielt. Eine vorhandene Datei wird nur mit --force ersetzt.</translation>
    </message>
    <message>
        <source>Shows this help.</source>
        <translation>Zeigt diese Hilfe.</translation>
    </message>
    <message>
        <source>Attenuation step as the window shows it: %1 (none: the pattern without pulses).</source>
        <translation>Stufe der Dämpfung, wie das Fenster sie zeigt: %1 (none: das Muster ohne Impulse).</translation>
    </message>
    <message>
        <source>PTT drop-out time step as the window shows it: %1 (none: the pattern without pulses).</source>
        <translation>Stufe der PTT-Abfallzeit, wie das Fenster sie zeigt: %1 (none: das Muster ohne Impulse).</translation>
    </message>
    <message>
        <source>Sound output to play on and to hold, as for the window&apos;s --device; without it, the default output.</source>
        <translation>Tonausgabe, auf der gespielt und deren Pegel gehalten wird, wie --device des Fensters; ohne die Option die Standardausgabe.</translation>
    </message>
    <message>
        <source>Prints one JSON document with the output, every pattern and the verdict instead of the result line.</source>
        <translation>Gibt statt der Ergebniszeile ein JSON-Dokument mit der Ausgabe, jedem Muster und dem Urteil aus.</translation>
    </message>
    <message>
        <source>Replaces FILE if it exists.</source>
        <translation>Ersetzt FILE, wenn es schon besteht.</translation>
    </message>
    <message>
        <source>The WAV file to write.</source>
        <translation>Die zu schreibende WAV-Datei.</translation>
    </message>
    <message>
        <source>--%1 is given more than once.</source>
        <translation>--%1 ist mehr als einmal angegeben.</translation>
    </message>
    <message>
        <source>&quot;%1&quot; is no step of --%2; one of: %3.</source>
        <translation>„%1“ ist keine Stufe von --%2; eine von: %3.</translation>
    </message>
    <message>
        <source>Nothing to send: give --attenuation STEP, --dropout STEP or both.</source>
        <translation>Nichts zu senden: --attenuation STUFE, --dropout STUFE oder beide angeben.</translation>
    </message>
    <message>
        <source>Unexpected argument &quot;%1&quot;.</source>
        <translation>Unerwartetes Argument „%1“.</translation>
    </message>
    <message>
        <source>The file to write is missing.</source>
        <translation>Die zu schreibende Datei fehlt.</translation>
    </message>
    <message>
        <source>The Ondrix window ended (or stopped answering) before its send did; how the send ended is not known.</source>
        <translation>Das Ondrix-Fenster hat sich beendet (oder antwortet nicht mehr), bevor sein Senden fertig war; wie das Senden ausging, ist nicht bekannt.</translation>
    </message>
    <message>
        <source>The Ondrix window is sending already; nothing sent.</source>
        <translation>Das Ondrix-Fenster sendet gerade; nichts gesendet.</translation>
    </message>
    <message>
        <source>The Ondrix window was closed while it sent; the tone stopped and the levels are back.</source>
        <translation>Das Ondrix-Fenster wurde während des Sendens geschlossen; der Ton ist aus, und die Pegel sind zurückgesetzt.</translation>
    </message>
    <message>
        <source>The Ondrix window gave an answer that is not a send&apos;s result.</source>
        <translation>Das Ondrix-Fenster hat etwas geantwortet, das kein Ergebnis eines Sendens ist.</translation>
    </message>
    <message>
        <source>Another Ondrix is running (a window or a send); nothing sent. A window sends on its own output only: without --device it sends there.</source>
        <translation>Ein anderes Ondrix läuft (ein Fenster oder ein Senden); nichts gesendet. Ein Fenster sendet nur auf seinem eigenen Ausgang: ohne --device sendet es dort.</translation>
    </message>
    <message>
        <source>An Ondrix is running: asking its window to send; the result comes when the send is done.</source>
        <translation>Ein Ondrix läuft: sein Fenster wird gebeten zu senden; das Ergebnis kommt, wenn das Senden fertig ist.</translation>
    </message>
    <message>
        <source>Stopped waiting for the window; its send goes on there.</source>
        <translation>Das Warten auf das Fenster ist beendet; sein Senden läuft dort weiter.</translation>
    </message>
</context>
</TS>
