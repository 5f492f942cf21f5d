// Ostrak's resources, commands and messages.
#pragma once

// Resources of the program.
#define IDD_ABOUTBOX 100
#define IDR_MAINFRAME 128  // the icon, also the notification icon's id

// Menu texts in the language library YVlang.
#define IDS_TRAY_OPEN 1100
#define IDS_TRAY_ABOUT 1101
#define IDS_TRAY_EXIT 1102

// The tray menu's commands.
#define ID_TRAY_ABOUT 2025
#define ID_TRAY_EXIT 2026
#define ID_TRAY_OPEN 2027

// The notification icon's callback message.
#define WM_TRAYNOTIFY 2024
#define TIMER_LEVEL_POLL 1026

// To the configuration program: a level changed; wParam says which, lParam is the value.
#define WM_LEVEL_CHANGED 2036
#define LEVEL_SPEAKER 1
#define LEVEL_BALANCE 2  // 13 + (first channel - second channel)
#define LEVEL_MICROPHONE 3
