; The quorvane setup program: a per-user install that never asks for an administrator, so a silent
; update started by the running program goes through on a till without one.
;
; Built by packaging/windows/build_installer.cmake, which passes:
;   VERSION       the version text (e.g. 0.2.0 or 1.0.0-beta.1)
;   VI_VERSION    the same as four numbers for the version resource (e.g. 0.2.0.0)
;   STAGE_DIR     folder holding quorvane.exe, the files beside it and resources\SumatraPDF.exe
;   FILES_NSH     generated script with the InstallFiles and UninstallFiles macros
;   ICON          the program's icon
;   OUT_FILE      the setup program to write
;   SIGN_COMMAND  optional: a command that signs the file named by its last argument in place
;
; Switches: /S silent, /P passive (progress only), /R start the program when done, /UPDATE keep the
; earlier choices and wait for the running program, /ARGS the rest of the command line is the
; program's own arguments, passed on unchanged; /D=FOLDER (last, as always) chooses the folder.

Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true
ManifestSupportedOS all

!include MUI2.nsh
!include nsDialogs.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define PRODUCT "quorvane"
!define PROGRAM_EXE "quorvane.exe"
!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${PRODUCT}"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define DATA_FOLDER "com.quorvane.pos"
!define WEBVIEW2_CLIENT "{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
!define WEBVIEW2_DOWNLOAD "https://developer.microsoft.com/microsoft-edge/webview2/"
; The running program ends itself right after handing over; a program that does not is closed after this.
!ifndef PROGRAM_EXIT_WAIT_MS
  !define PROGRAM_EXIT_WAIT_MS 10000
!endif
; The program of another session (the same user signed in twice) is never closed: the install waits
; this long for it to end, then fails.
!ifndef OTHER_SESSION_WAIT_MS
  !define OTHER_SESSION_WAIT_MS 60000
!endif
; The call that names a process's session. A test build names a stand-in, since its Windows layer
; runs every process of a user in one session.
!ifndef SESSION_OF
  !define SESSION_OF "kernel32::ProcessIdToSessionId"
!endif
; The exit codes of a setup program that fails: the folder is in use in another session; the folder
; belongs to another account or cannot be protected.
!define EXIT_IN_USE_ELSEWHERE 3
!define EXIT_FOLDER_REFUSED 4

!ifdef SIGN_COMMAND
  !uninstfinalize '${SIGN_COMMAND} "%1"' = 0
!endif

Name "${PRODUCT}"
OutFile "${OUT_FILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
; An update goes where the earlier version lives, unless /D= says otherwise.
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"

VIProductVersion "${VI_VERSION}"
VIFileVersion "${VI_VERSION}"
VIAddVersionKey /LANG=0 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "CompanyName" "${PRODUCT}"
VIAddVersionKey /LANG=0 "FileDescription" "${PRODUCT} setup"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "${PRODUCT}"

!include "${FILES_NSH}"

Var Passive
Var StartWhenDone
Var Update
Var ProgramArgs
Var DesktopShortcut
Var StartAtLogon
Var DesktopCheckbox
Var LogonCheckbox
Var DeleteData
Var DeleteDataCheckbox
Var OwnSession
Var OtherSessionRuns

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_ABORTWARNING

!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_WELCOME
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!insertmacro MUI_PAGE_DIRECTORY
Page custom ChoicesPage ChoicesPageLeave
!insertmacro MUI_PAGE_INSTFILES
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipWhenPassive
!define MUI_FINISHPAGE_RUN
!define MUI_FINISHPAGE_RUN_TEXT "Start ${PRODUCT}"
!define MUI_FINISHPAGE_RUN_FUNCTION StartProgram
!insertmacro MUI_PAGE_FINISH

!insertmacro MUI_UNPAGE_CONFIRM
UninstPage custom un.DataPage un.DataPageLeave
!insertmacro MUI_UNPAGE_INSTFILES

!insertmacro MUI_LANGUAGE "English"

; ---------------------------------------------------------------------------------------------
; The running program from the install folder: waited for, and closed only after a bounded wait.

!macro WAIT_FOR_PROGRAM prefix
Function ${prefix}OpenRunningProgram
  ; Leaves a handle to a process of this session whose image is $INSTDIR\quorvane.exe in $R0, or 0.
  ; $OtherSessionRuns is 1 when such a process runs in another session (or one whose session cannot
  ; be read): that one belongs to a sign-in of its own and is left alone.
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  StrCpy $R0 0
  StrCpy $OtherSessionRuns 0
  System::Call 'kernel32::GetCurrentProcessId() i .R7'
  System::Call '${SESSION_OF}(i R7, *i .R8) i .R4'
  StrCpy $OwnSession $R8
  ${If} $R4 = 0
    StrCpy $OwnSession -1
  ${EndIf}
  System::Alloc 16384
  Pop $R1
  System::Call 'kernel32::K32EnumProcesses(p R1, i 16384, *i .R2) i .R3'
  ${If} $R3 <> 0
    IntOp $R2 $R2 / 4
    StrCpy $R3 0
    ${DoWhile} $R3 < $R2
      IntPtrOp $R4 $R1 + $R3
      IntPtrOp $R4 $R4 + $R3
      IntPtrOp $R4 $R4 + $R3
      IntPtrOp $R4 $R4 + $R3
      System::Call '*$R4(i .R5)'
      StrCpy $R7 $R5
      ; SYNCHRONIZE | PROCESS_QUERY_LIMITED_INFORMATION | PROCESS_TERMINATE
      System::Call 'kernel32::OpenProcess(i 0x101001, i 0, i R5) p .R5'
      ${If} $R5 P<> 0
        System::Call 'kernel32::QueryFullProcessImageNameW(p R5, i 0, w .R6, *i ${NSIS_MAX_STRLEN}) i .s'
        Pop $R4
        ${If} $R4 <> 0
        ${AndIf} $R6 == "$INSTDIR\${PROGRAM_EXE}"
          System::Call '${SESSION_OF}(i R7, *i .R8) i .R4'
          ${If} $R4 <> 0
          ${AndIf} $OwnSession <> -1
          ${AndIf} $R8 = $OwnSession
            StrCpy $R0 $R5
            ${Break}
          ${EndIf}
          StrCpy $OtherSessionRuns 1
        ${EndIf}
        System::Call 'kernel32::CloseHandle(p R5)'
      ${EndIf}
      IntOp $R3 $R3 + 1
    ${Loop}
  ${EndIf}
  System::Free $R1
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
FunctionEnd

Function ${prefix}WaitForRunningProgram
  Push $R0
  Push $R7
  Push $R8
  Push $R9
  StrCpy $R8 ${PROGRAM_EXIT_WAIT_MS}
  StrCpy $R9 ${OTHER_SESSION_WAIT_MS}
  ${Do}
    Call ${prefix}OpenRunningProgram
    ${If} $R0 P= 0
      ${If} $OtherSessionRuns = 0
        ${Break}
      ${EndIf}
      ${If} $R9 <= 0
        Push ${EXIT_IN_USE_ELSEWHERE}
        Push "${PRODUCT} is running from $INSTDIR in another session of this user. Close it there, then try again."
        Call ${prefix}FailSetup
      ${EndIf}
      DetailPrint "Waiting for ${PRODUCT} to end in another session"
      Sleep 250
      IntOp $R9 $R9 - 250
      ${Continue}
    ${EndIf}
    ${If} $R8 > 0
      DetailPrint "Waiting for the running ${PRODUCT} to end"
      System::Call 'kernel32::WaitForSingleObject(p R0, i 250) i .R7'
      IntOp $R8 $R8 - 250
    ${Else}
      DetailPrint "Closing the running ${PRODUCT}"
      System::Call 'kernel32::TerminateProcess(p R0, i 1)'
      System::Call 'kernel32::WaitForSingleObject(p R0, i 5000) i .R7'
    ${EndIf}
    System::Call 'kernel32::CloseHandle(p R0)'
  ${Loop}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R0
FunctionEnd

; Ends the run with the message on the stack's top and the exit code below it.
Function ${prefix}FailSetup
  Pop $R0
  Pop $R1
  DetailPrint $R0
  ; A silent run has no one to tell: the line goes to the setup log in the data folder.
  CreateDirectory "$LOCALAPPDATA\${DATA_FOLDER}"
  FileOpen $R7 "$LOCALAPPDATA\${DATA_FOLDER}\setup.log" a
  ${If} $R7 != ""
    FileSeek $R7 0 END
    FileWrite $R7 "$R0$\r$\n"
    FileClose $R7
  ${EndIf}
  MessageBox MB_ICONSTOP|MB_OK $R0 /SD IDOK
  SetErrorLevel $R1
  Quit
FunctionEnd
!macroend
!insertmacro WAIT_FOR_PROGRAM ""
!insertmacro WAIT_FOR_PROGRAM "un."

; ---------------------------------------------------------------------------------------------
; The command line.

Function ReadSwitches
  ; Splits the parameters at the first word "/ARGS": switches before it, the program's arguments
  ; after it, exactly as written (they are already quoted for the program's command line).
  ${GetParameters} $R0
  StrCpy $R1 ""
  StrCpy $ProgramArgs ""
  StrLen $R2 $R0
  StrCpy $R3 0
  ${DoWhile} $R3 < $R2
    StrCpy $R4 $R0 5 $R3
    IntOp $R5 $R3 + 5
    StrCpy $R6 $R0 1 $R5
    IntOp $R7 $R3 - 1
    ${If} $R3 > 0
      StrCpy $R8 $R0 1 $R7
    ${Else}
      StrCpy $R8 " "
    ${EndIf}
    ${If} $R4 S== "/ARGS"
    ${AndIf} $R8 == " "
      ${If} $R6 == " "
      ${OrIf} $R6 == ""
        StrCpy $R1 $R0 $R3
        IntOp $R5 $R5 + 1
        StrCpy $ProgramArgs $R0 "" $R5
        Goto split
      ${EndIf}
    ${EndIf}
    IntOp $R3 $R3 + 1
  ${Loop}
  StrCpy $R1 $R0
  split:
  StrCpy $Passive 0
  StrCpy $StartWhenDone 0
  StrCpy $Update 0
  ; The switches are single words; anything else before /ARGS is left to NSIS itself (/S, /D=).
  StrCpy $R1 "$R1 "
  StrCpy $R2 ""
  StrLen $R3 $R1
  StrCpy $R4 0
  ${DoWhile} $R4 < $R3
    StrCpy $R5 $R1 1 $R4
    ${If} $R5 == " "
      ${If} $R2 == "/P"
        StrCpy $Passive 1
      ${ElseIf} $R2 == "/R"
        StrCpy $StartWhenDone 1
      ${ElseIf} $R2 == "/UPDATE"
        StrCpy $Update 1
      ${EndIf}
      StrCpy $R2 ""
    ${Else}
      StrCpy $R2 "$R2$R5"
    ${EndIf}
    IntOp $R4 $R4 + 1
  ${Loop}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; Choices: a desktop shortcut and starting at logon. A fresh install offers both; an install over
; an earlier one keeps what the user has.

Function ReadEarlierChoices
  StrCpy $DesktopShortcut 1
  StrCpy $StartAtLogon 1
  ReadRegStr $R0 HKCU "${UNINSTALL_KEY}" "InstallLocation"
  ${If} $R0 != ""
    StrCpy $DesktopShortcut 0
    ${If} ${FileExists} "$DESKTOP\${PRODUCT}.lnk"
      StrCpy $DesktopShortcut 1
    ${EndIf}
    ClearErrors
    ReadRegStr $R1 HKCU "${RUN_KEY}" "${PRODUCT}"
    StrCpy $StartAtLogon 1
    ${If} ${Errors}
      StrCpy $StartAtLogon 0
    ${EndIf}
  ${EndIf}
FunctionEnd

Function ChoicesPage
  Call SkipWhenPassive
  !insertmacro MUI_HEADER_TEXT "Choices" "How ${PRODUCT} should be started."
  nsDialogs::Create 1018
  Pop $R0
  ${NSD_CreateCheckbox} 0 0 100% 12u "Create a desktop shortcut"
  Pop $DesktopCheckbox
  ${If} $DesktopShortcut = 1
    ${NSD_Check} $DesktopCheckbox
  ${EndIf}
  ${NSD_CreateCheckbox} 0 20u 100% 12u "Start ${PRODUCT} when I sign in"
  Pop $LogonCheckbox
  ${If} $StartAtLogon = 1
    ${NSD_Check} $LogonCheckbox
  ${EndIf}
  nsDialogs::Show
FunctionEnd

Function ChoicesPageLeave
  ${NSD_GetState} $DesktopCheckbox $DesktopShortcut
  ${If} $DesktopShortcut = ${BST_CHECKED}
    StrCpy $DesktopShortcut 1
  ${Else}
    StrCpy $DesktopShortcut 0
  ${EndIf}
  ${NSD_GetState} $LogonCheckbox $StartAtLogon
  ${If} $StartAtLogon = ${BST_CHECKED}
    StrCpy $StartAtLogon 1
  ${Else}
    StrCpy $StartAtLogon 0
  ${EndIf}
FunctionEnd

Function SkipWhenPassive
  ${If} $Passive = 1
    Abort
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------

Function CheckWebView2Runtime
  ; Where Microsoft documents it: machine-wide (64-bit view of the 32-bit key) and per user.
  SetRegView 64
  ReadRegStr $R0 HKLM "SOFTWARE\WOW6432Node\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ReadRegStr $R0 HKCU "Software\Microsoft\EdgeUpdate\Clients\${WEBVIEW2_CLIENT}" "pv"
  ${EndIf}
  ${If} $R0 == ""
  ${OrIf} $R0 == "0.0.0.0"
    ; Silent and passive installs go on; the program explains it when it starts.
    ${IfNot} ${Silent}
    ${AndIf} $Passive = 0
      MessageBox MB_YESNO|MB_ICONINFORMATION "${PRODUCT} needs the Microsoft Edge WebView2 Runtime, which is not installed on this computer.$\r$\n$\r$\nOpen Microsoft's download page (${WEBVIEW2_DOWNLOAD}) now? Setup continues either way." IDNO +2
      ExecShell "open" "${WEBVIEW2_DOWNLOAD}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; ---------------------------------------------------------------------------------------------
; The install folder gets a protected access list of its own (the user, SYSTEM and Administrators),
; whatever its parent grants, so that no other local account can replace the program or a library
; beside it. A folder that exists and belongs to another account is refused: its owner could open it
; again at any time.

Function ProtectInstallFolder
  Push $R0
  Push $R1
  Push $R2
  Push $R3
  Push $R4
  Push $R5
  Push $R6
  Push $R7
  Push $R8
  Push $R9
  ; The user's SID, from the process token (TOKEN_QUERY, TokenUser).
  StrCpy $R7 ""
  System::Alloc 1024
  Pop $R3
  System::Call 'kernel32::GetCurrentProcess() p .R0'
  System::Call 'advapi32::OpenProcessToken(p R0, i 0x8, *p .R1) i .R2'
  ${If} $R2 <> 0
    System::Call 'advapi32::GetTokenInformation(p R1, i 1, p R3, i 1024, *i .R4) i .R2'
    System::Call 'kernel32::CloseHandle(p R1)'
    ${If} $R2 <> 0
      System::Call '*$R3(p .R5)'
      System::Call 'advapi32::ConvertSidToStringSidW(p R5, *p .R6) i .R2'
      ${If} $R2 <> 0
        System::Call '*$R6(&w256 .R7)'
        System::Call 'kernel32::LocalFree(p R6)'
      ${EndIf}
    ${EndIf}
  ${EndIf}
  ${If} $R7 == ""
    Push ${EXIT_FOLDER_REFUSED}
    Push "The setup program cannot read the current user, so it cannot protect $INSTDIR."
    Call FailSetup
  ${EndIf}
  ${If} ${FileExists} "$INSTDIR\*.*"
    ; OWNER_SECURITY_INFORMATION of the file object
    System::Call 'advapi32::GetNamedSecurityInfoW(w "$INSTDIR", i 1, i 1, *p .R8, p 0, p 0, p 0, *p .R9) i .R2'
    StrCpy $R4 0
    ${If} $R2 = 0
      System::Call 'advapi32::EqualSid(p R8, p R5) i .R4'
      System::Call 'kernel32::LocalFree(p R9)'
    ${EndIf}
    ${If} $R4 = 0
      Push ${EXIT_FOLDER_REFUSED}
      Push "The folder $INSTDIR belongs to another account. Choose a folder of your own, or a new one."
      Call FailSetup
    ${EndIf}
  ${Else}
    CreateDirectory "$INSTDIR"
  ${EndIf}
  ; DACL_SECURITY_INFORMATION | PROTECTED_DACL_SECURITY_INFORMATION: the parent's entries stop here.
  StrCpy $R2 1
  System::Call 'advapi32::ConvertStringSecurityDescriptorToSecurityDescriptorW(w "D:P(A;OICI;FA;;;$R7)(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", i 1, *p .R8, p 0) i .R4'
  ${If} $R4 <> 0
    System::Call 'advapi32::GetSecurityDescriptorDacl(p R8, *i .R0, *p .R9, *i .R1) i .R4'
    ${If} $R4 <> 0
      System::Call 'advapi32::SetNamedSecurityInfoW(w "$INSTDIR", i 1, i 0x80000004, p 0, p 0, p R9, p 0) i .R2'
    ${EndIf}
    System::Call 'kernel32::LocalFree(p R8)'
  ${EndIf}
  System::Free $R3
  ${If} $R2 <> 0
    Push ${EXIT_FOLDER_REFUSED}
    Push "The setup program cannot protect the folder $INSTDIR (error $R2)."
    Call FailSetup
  ${EndIf}
  Pop $R9
  Pop $R8
  Pop $R7
  Pop $R6
  Pop $R5
  Pop $R4
  Pop $R3
  Pop $R2
  Pop $R1
  Pop $R0
FunctionEnd

Function StartProgram
  Exec '"$INSTDIR\${PROGRAM_EXE}" $ProgramArgs'
FunctionEnd

Function .onInit
  SetShellVarContext current
  SetRegView 64
  Call ReadSwitches
  Call ReadEarlierChoices
  ${If} $Passive = 1
    SetAutoClose true
  ${EndIf}
  Call CheckWebView2Runtime
FunctionEnd

Section "-install"
  SetShellVarContext current
  SetRegView 64
  ${If} $Update = 1
    Call WaitForRunningProgram
  ${EndIf}
  Call ProtectInstallFolder

  SetOutPath "$INSTDIR"
  SetOverwrite on
  !insertmacro InstallFiles
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM_EXE}"
  ${If} $DesktopShortcut = 1
    CreateShortcut "$DESKTOP\${PRODUCT}.lnk" "$INSTDIR\${PROGRAM_EXE}"
  ${Else}
    Delete "$DESKTOP\${PRODUCT}.lnk"
  ${EndIf}
  ${If} $StartAtLogon = 1
    WriteRegStr HKCU "${RUN_KEY}" "${PRODUCT}" '"$INSTDIR\${PROGRAM_EXE}"'
  ${Else}
    DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  ${EndIf}

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" '"$INSTDIR\${PROGRAM_EXE}",0'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  ${GetSize} "$INSTDIR" "/S=0K" $R0 $R1 $R2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $R0
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1

  ; A setup program run by hand is kept, with its SHA-256, as the way back from a later update
  ; that fails; an update's package was kept by the program before it handed over.
  ${If} $Update = 0
    ExecWait '"$INSTDIR\quorvane-watcher.exe" --keep-setup "$LOCALAPPDATA\${DATA_FOLDER}" "${VERSION}" "$EXEPATH"'
  ${EndIf}

  ${If} $StartWhenDone = 1
    Call StartProgram
  ${EndIf}
SectionEnd

; ---------------------------------------------------------------------------------------------
; The uninstaller keeps the user's data folder unless the user asks for it to go.

Function un.onInit
  SetShellVarContext current
  SetRegView 64
  StrCpy $DeleteData 0
FunctionEnd

Function un.DataPage
  !insertmacro MUI_HEADER_TEXT "Your data" "What happens to the data ${PRODUCT} keeps on this computer."
  nsDialogs::Create 1018
  Pop $R0
  ${NSD_CreateCheckbox} 0 0 100% 24u "Also delete my ${PRODUCT} data ($LOCALAPPDATA\${DATA_FOLDER})"
  Pop $DeleteDataCheckbox
  nsDialogs::Show
FunctionEnd

Function un.DataPageLeave
  ${NSD_GetState} $DeleteDataCheckbox $R0
  ${If} $R0 = ${BST_CHECKED}
    StrCpy $DeleteData 1
  ${EndIf}
FunctionEnd

Section "Uninstall"
  Call un.WaitForRunningProgram
  !insertmacro UninstallFiles
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR\resources"
  RMDir "$INSTDIR"

  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$DESKTOP\${PRODUCT}.lnk"
  DeleteRegValue HKCU "${RUN_KEY}" "${PRODUCT}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"

  ${If} $DeleteData = 1
    RMDir /r "$LOCALAPPDATA\${DATA_FOLDER}"
  ${EndIf}
SectionEnd
