// The identifiers of the screen savers' resources (saver.rc.in), shared by the resource script
// and the code. Plain defines: the resource compiler reads this file too.
#pragma once

// Windows shows string 1 of a screen saver as its name in the Screen Saver settings.
#define kSaverDescription 1
#define kSettingsDialog 100
#define kSettingsNote 101
// The settings' lists, one per row of the dialog (windows/saver_choices.h), from this one on.
#define kFirstSettingChoice 110
