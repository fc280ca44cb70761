/*
 * Defines the out-of-line virtual destructor of the camera command interface.
 */
#include "Kestrine/devices/XICameraCommand.h"

XICameraCommand::~XICameraCommand() = default;
