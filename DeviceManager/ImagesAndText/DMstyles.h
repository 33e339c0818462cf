/*
 * Gathers the marker, texture and text style headers into one include.
 */
#pragma once
#include "Factory/NimbalExport.h"

#include "ImagesAndText/DMMarkerStyle.h"
#include "ImagesAndText/DMTextureManager.h"
#include "ImagesAndText/DMtextstyle.h"
#include "host/GRxStyles.h"

class GRxDMFactory;


