// The Windows open-file filter ("HEX Files (*.hex)|*.hex||": description and patterns in
// pairs, patterns separated by ';') as Qt name filters ("HEX Files (*.hex)").
#pragma once

#include <QStringList>
#include <string_view>

QStringList QtNameFilters(std::u16string_view windowsFilter);
