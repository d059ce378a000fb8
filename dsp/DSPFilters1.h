// The filter base and the filter families of the catalogue: RBJ biquads,
// Butterworth-type sections, ladder and resonant filters, state-variable, notch
// and resonator filters, and the small simple, pole, C- and pinking filters.
#pragma once

#include "dsp/DSPButterworthFilters.h"
#include "dsp/DSPCustomFilter.h"
#include "dsp/DSPLadderFilters.h"
#include "dsp/DSPRBJFilters.h"
#include "dsp/DSPSimpleFilters.h"
#include "dsp/DSPStateVariableFilters.h"
