#!/usr/bin/python3
"""Stand-in for the three speech synthesizers in tests, chosen by the name it
is run under: sarnowel-kokoro (the neural runtime: the WAV path and the speed
as arguments, the text on standard input), powershell.exe or pwsh (the WAV
path and the text inside the -Command script) and espeak-ng (-w WAV, the text
on standard input; or --voices=<language>, which lists voices).

Appends one JSON line about its run to $FAKE_SPEECH_RECORD (when set): kind
("runtime", "powershell", "espeak" or "voices"), pid, argv, the text it got,
the WAV path, the working folder, where its standard streams point, whether
it leads its own session and its environment. Then, by $FAKE_RUNTIME_MODE,
$FAKE_POWERSHELL_MODE or $FAKE_ESPEAK_MODE:
  wav (default)  writes a WAV header and "spoken by <kind>", exits 0
  header         writes a bare 44-byte header, exits 0
  none           writes nothing, exits 0
  fail           writes a WAV, exits 4
  hang           sleeps
and a voice list, by $FAKE_ESPEAK_VOICES, as espeak-ng 1.51 prints it:
  pinyin (default)  the Mandarin voices cmn-latn-pinyin and cmn
  cmn               only cmn
  fail              nothing, exits 1
  hang              sleeps
"""
import json
import os
import sys
import time

QUOTES = "'\u2018\u2019\u201a\u201b"

VOICE_HEADING = ("Pty Language       Age/Gender VoiceName          File                 "
                 "Other Languages\n")
VOICES = {
    "cmn-latn-pinyin": " 5  cmn-latn-pinyin --/M      Chinese_(Mandarin,_latin_as_Pinyin) "
                       "sit/cmn-Latn-pinyin  (zh-cmn 5)(zh 5)\n",
    "cmn": " 5  cmn             --/M      Chinese_(Mandarin,_latin_as_English) sit/cmn"
           "              (zh-cmn 5)(zh 5)\n",
}


def single_quoted(script, start):
    """The PowerShell single-quoted string that opens at script[start]."""
    out = []
    i = start + 1
    while i < len(script):
        c = script[i]
        if c in QUOTES:
            if i + 1 < len(script) and script[i + 1] == c:
                out.append(c)
                i += 2
                continue
            return "".join(out)
        out.append(c)
        i += 1
    raise ValueError("unterminated string")


def stream_target(fd):
    try:
        return os.readlink("/proc/self/fd/%d" % fd)
    except OSError:
        return "closed"


def main():
    name = os.path.basename(sys.argv[0])
    args = sys.argv[1:]
    if name == "sarnowel-kokoro":
        kind, wav, text = "runtime", args[0], sys.stdin.buffer.read().decode()
    elif name in ("powershell.exe", "pwsh"):
        kind = "powershell"
        script = args[-1]
        wav = single_quoted(script, script.index("SetOutputToWaveFile(") + 20)
        text = single_quoted(script, script.index("$s.Speak(") + 9)
    elif args and args[0].startswith("--voices="):
        kind, wav, text = "voices", None, None
    else:
        kind, wav, text = "espeak", args[args.index("-w") + 1], sys.stdin.buffer.read().decode()
    record = os.environ.get("FAKE_SPEECH_RECORD")
    if record:
        line = json.dumps({
            "kind": kind,
            "program": name,
            "pid": os.getpid(),
            "argv": args,
            "text": text,
            "wav": wav,
            "cwd": os.getcwd(),
            "stdin": stream_target(0),
            "stdout": stream_target(1),
            "stderr": stream_target(2),
            "own_session": os.getsid(0) == os.getpid(),
            "env": dict(os.environ),
        }) + "\n"
        with open(record, "a") as out:
            out.write(line)
    if kind == "voices":
        listing = os.environ.get("FAKE_ESPEAK_VOICES", "pinyin")
        if listing == "hang":
            time.sleep(60)
        if listing == "fail":
            sys.exit(1)
        listed = ["cmn"] if listing == "cmn" else ["cmn-latn-pinyin", "cmn"]
        sys.stdout.write(VOICE_HEADING + "".join(VOICES[voice] for voice in listed))
        return
    mode = os.environ.get("FAKE_%s_MODE" % kind.upper(), "wav")
    header = b"RIFF" + b"\0" * 40
    if mode == "hang":
        time.sleep(60)
    if mode in ("wav", "fail", "header"):
        with open(wav, "wb") as out:
            out.write(header if mode == "header" else header + b"spoken by " + kind.encode())
    sys.exit(4 if mode == "fail" else 0)


if __name__ == "__main__":
    main()
