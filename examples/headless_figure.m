function handle = headless_figure(width, height)
%HEADLESS_FIGURE  An invisible figure that SAVE_PNG writes as WIDTH x HEIGHT pixels.
%   Drawn without a display: Octave without one draws through gnuplot.
  if exist('OCTAVE_VERSION', 'builtin') && isempty(getenv('DISPLAY'))
    warning('off', 'Octave:gnuplot-graphics');
    graphics_toolkit('gnuplot');
  end
  handle = figure('visible', 'off', 'position', [0, 0, width, height]);
  set(handle, 'userdata', [width, height]);
end
