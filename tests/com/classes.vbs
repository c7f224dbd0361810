' Creates every class of varnok.dll by programmatic identifier and calls every member late-bound,
' with script variables for by-reference parameters, as a script host does:
'   cscript //nologo classes.vbs LIBRARY-DIRECTORY WORK-DIRECTORY DATA-DIRECTORY [HTTP-PORT]
' DATA-DIRECTORY is tests/data, whose shared case tables the Linux tests run too.
' The library must be registered. Prints "classes.vbs: N passed, M failed".
' This script host's VBScript may lack ChrW, AscW and LenB, and its UBound may refuse byte arrays:
' texts beyond ASCII are made by the library's own converters and compared as whole strings, byte
' arrays are checked by their round trip. A script error stops the script before its summary.
Option Explicit

Dim passed, failed
passed = 0
failed = 0

Sub Check(ok, what)
  If ok Then
    passed = passed + 1
  Else
    failed = failed + 1
    WScript.Echo "FAILED: " & what
  End If
End Sub

' The error the last statement left, as "number|description|source", and clears it.
Function LastError()
  LastError = Err.Number & "|" & Err.Description & "|" & Err.Source
  Err.Clear
End Function

Dim libraryDir, workDir, dataDir, httpPort, fso
libraryDir = WScript.Arguments(0)
workDir = WScript.Arguments(1)
dataDir = WScript.Arguments(2)
httpPort = 0
If WScript.Arguments.Count > 3 Then httpPort = CLng(WScript.Arguments(3))
Set fso = CreateObject("Scripting.FileSystemObject")

' A field of a case file (tests/CaseFile.h) as a text; Null when it holds a \u escape, which this
' script host cannot build.
Function CaseText(field)
  Dim i, c, out
  out = ""
  i = 1
  Do While i <= Len(field)
    c = Mid(field, i, 1)
    If c = "\" Then
      i = i + 1
      Select Case Mid(field, i, 1)
        Case "r": out = out & Chr(13)
        Case "n": out = out & Chr(10)
        Case "t": out = out & Chr(9)
        Case "0": out = out & Chr(0)
        Case "\": out = out & "\"
        Case Else
          CaseText = Null
          Exit Function
      End Select
    Else
      out = out & c
    End If
    i = i + 1
  Loop
  CaseText = out
End Function

' The lines of one case file (comments and empty lines included; Wine's VBScript fails on ReDim
' inside a function, so the caller skips them).
Function CaseLines(name)
  Dim stream
  Set stream = fso.OpenTextFile(dataDir & "\cases\" & name, 1)
  CaseLines = Split(Replace(stream.ReadAll, Chr(13), ""), Chr(10))
  stream.Close
End Function

' --- Base64 ---
Dim b64, text, encoded, bytes, absent, result, number
Set b64 = CreateObject("varnok.Base64")
text = "foobar"
encoded = b64.EncodeBase64String(text)
Check encoded = "Zm9vYmFy", "EncodeBase64String"
Check text = "foobar", "EncodeBase64String leaves its variable"
Check b64.decodeBase64String(encoded) = "foobar", "decodeBase64String"
encoded = "QUI="
bytes = b64.decodeBase64Byte(encoded)
Check VarType(bytes) = 8209, "decodeBase64Byte gives a byte array (vbArray + vbByte)"
Check b64.EncodeBase64Byte(bytes) = "QUI=", "EncodeBase64Byte"
Check b64.ENCODEBASE64BYTE(bytes) = "QUI=", "names in any letter case"
number = 12
Check b64.EncodeBase64String(number) = "MTI=", "a number converts to text"
Check TypeName(number) = "Integer" And number = 12, "a converted variable keeps its type and value"
encoded = ""
absent = b64.decodeBase64Byte(encoded)
On Error Resume Next
result = b64.EncodeBase64Byte(absent)
Check LastError() = "9|Subscript out of range|varnok.Base64", "an absent array raises error 9"
result = b64.NoSuchMember(1)
Check Err.Number = 438, "an unknown member raises 438"
Err.Clear
result = b64.EncodeBase64String()
Check Err.Number = 450, "a missing argument raises 450"
Err.Clear
On Error GoTo 0

' --- UTF8 (non-ASCII texts come from here) ---
Dim utf8, packed, e, cjk
Set utf8 = CreateObject("varnok.UTF8")
encoded = "w6k="
e = utf8.Decode(b64.decodeBase64Byte(encoded))
Check Len(e) = 1, "Decode of C3 A9 gives one character"
encoded = "5Lit"
cjk = utf8.Decode(b64.decodeBase64Byte(encoded))
Check Len(cjk) = 1 And cjk <> e, "Decode of E4 B8 AD gives another character"
text = "abc"
packed = utf8.EncodeUTF8(text)
Check Len(packed) = 1, "EncodeUTF8 of three bytes is a packed text of one whole character"
Check utf8.DecodeUTF8(packed) = "abc", "DecodeUTF8 of a packed text"
text = "x" & e & cjk
packed = utf8.EncodeUTF8(text)
Check Len(packed) = 3 And utf8.DecodeUTF8(packed) = text, "UTF-8 round trip of mixed text"
Check text = "x" & e & cjk, "EncodeUTF8 leaves its variable"

' --- DES ---
Dim des, key, plain, cipher, wrongKey
Set des = CreateObject("varnok.DES")
plain = "Hello, world"
key = "secret"
cipher = des.EncodeString(plain, key)
Check Len(cipher) = 32, "EncodeString gives 24 bytes of Base64"
Check des.decodeString(cipher, key) = plain, "decodeString round trip"
Check plain = "Hello, world" And key = "secret", "DES leaves its variables"
text = "x" & e & "y"
Check des.decodeString(des.EncodeString(text, key), key) = text, "a character of the code page survives"
wrongKey = "other"
On Error Resume Next
result = des.decodeString(cipher, wrongKey)
number = Err.Number
Check LastError() = "-2147221504|Incorrect size descriptor in DES decryption|varnok.DES", _
  "a wrong key raises the size-descriptor error"
text = ""
result = des.decodeString(text, key)
Check LastError() = "9|Subscript out of range|varnok.DES", "an empty cipher raises error 9"
On Error GoTo 0
Check des.decodeString(cipher, key) = plain, "the object stays usable after an error"

' --- HttpRequest ---
Dim http, srv, port, path, body
Set http = CreateObject("varnok.HttpRequest")
text = "a b&" & e
Check http.UrlEncode(text) = "a%20b%26%C3%A9", "UrlEncode"
srv = "127.0.0.1"
port = 0
path = "/file/answer.txt"
body = "x=1"
result = http.PostInfo(srv, port, path, body)
Check port = 80 And TypeName(port) = "Long", "PostInfo writes 80 into the script's port variable"
If httpPort <> 0 Then
  port = httpPort
  result = http.PostInfo(srv, port, path, body)
  Check result = "answer: ok", "PostInfo returns the server's answer"
  Check port = httpPort And srv = "127.0.0.1" And path = "/file/answer.txt", "PostInfo keeps a given port"
End If

Dim caseLine, fields, caseInput, caseExpected, sharedRun
sharedRun = 0
For Each caseLine In CaseLines("url_encode.txt")
  If Len(caseLine) > 0 And Left(caseLine & " ", 1) <> "#" Then
    fields = Split(caseLine, Chr(9))
    caseInput = CaseText(fields(0))
    caseExpected = CaseText(fields(1))
    If Not IsNull(caseInput) And Not IsNull(caseExpected) Then
      Check http.UrlEncode(caseInput) = caseExpected, "UrlEncode: " & fields(2)
      sharedRun = sharedRun + 1
    End If
  End If
Next
Check sharedRun > 0, "the shared UrlEncode cases were read"

' --- HttpDownload ---
Dim download, target
Set download = CreateObject("varnok.HttpDownload")
target = workDir & "\download.bin"
Check download.DownFile("not a url", target) = False, "DownFile turns a failure into False"
If httpPort <> 0 Then
  Check download.DownFile("http://127.0.0.1:" & httpPort & "/file/answer.txt", target) = True, "DownFile"
  Check fso.FileExists(target), "DownFile writes the file"
  If fso.FileExists(target) Then Check fso.GetFile(target).Size = 10, "DownFile writes the whole body"
End If

' --- INIUtil ---
Dim ini, file, section, keyword, value
Set ini = CreateObject("varnok.INIUtil")
file = workDir & "\classes.ini"
ini.iniFileName = file
Check ini.iniFileName = file, "iniFileName property"
section = "Main"
keyword = "Colour"
value = "blue"
ini.SetIniS section, keyword, value
Check ini.GetIniS(section, keyword, "none") = "blue", "SetIniS then GetIniS"
ini.DelIniKey section, keyword
Check ini.GetIniS(section, keyword, "none") = "none", "GetIniS gives and writes the default"
Check ini.GetIniS(section, keyword, "other") = "none", "the default was written back"
ini.DelIniSec section
Check ini.GetIniS(section, keyword, "gone") = "gone", "DelIniSec"
value = 42
Check ini.AppProFileName(value) = 42 And TypeName(ini.AppProFileName(value)) = "Integer", _
  "AppProFileName returns its argument as it is"
On Error Resume Next
result = ini.GetIniS(section)
Check Err.Number = 450, "GetIniS with one argument raises 450"
Err.Clear
On Error GoTo 0

' --- LogTools ---
Dim logs, stamp, name, msg, location, desc, log, content
Set logs = CreateObject("varnok.LogTools")
If fso.FileExists(libraryDir & "\Data.log") Then fso.DeleteFile libraryDir & "\Data.log"
If fso.FileExists(libraryDir & "\Error.log") Then fso.DeleteFile libraryDir & "\Error.log"
stamp = "2024-01-02 03:04:05"
name = "classes"
msg = "hello"
logs.WriteLog stamp, name, msg
Check TypeName(stamp) = "String", "WriteLog leaves a text date variable as it was"
Set log = fso.OpenTextFile(libraryDir & "\Data.log", 1)
content = log.ReadAll
log.Close
Check InStr(content, "DATE->2024-01-02 03:04:05") > 0 And InStr(content, "NAME->classes") > 0 And _
  InStr(content, "INFO->hello") > 0, "WriteLog writes a record to Data.log"
location = "here"
desc = "what"
On Error Resume Next
Err.Raise 1234, "classes.vbs", "custom failure"
logs.WriteErr stamp, location, desc, Err
Err.Clear
On Error GoTo 0
Set log = fso.OpenTextFile(libraryDir & "\Error.log", 1)
content = log.ReadAll
log.Close
Check InStr(content, "LOCA->here") > 0 And InStr(content, "DESC->custom failure") > 0, _
  "WriteErr reads the description of the script's Err object"
stamp = "not a date"
On Error Resume Next
logs.WriteLog stamp, name, msg
Check Err.Number = 13, "a text that is no date raises 13"
Err.Clear
On Error GoTo 0

WScript.Echo "classes.vbs: " & passed & " passed, " & failed & " failed"
